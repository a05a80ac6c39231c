// A type library in memory, as the compiler builds it and the loader decodes it: the library, its
// interfaces and classes, their members and parameters. Part of platform/com (internal); plain
// values, immutable once built, so one library may be shared by every object that describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantry/com_typelib.h"

namespace vantry::com::typelib {

// A parameter or return type: a VT_* base type, passed by pointer when `by_ref` (VT_PTR to the
// base). VT_UNKNOWN and VT_DISPATCH are interface pointers already. VT_ARRAY | VT_VARIANT and
// VT_ARRAY | VT_BSTR are SAFEARRAY(VARIANT) and SAFEARRAY(BSTR), described as VT_SAFEARRAY.
// `pointer_to_pointer` adds a second VT_PTR (void**, char**): only the built-in IUnknown and
// IDispatch members use it; compiled libraries never do.
struct Type {
  VARTYPE base = VT_EMPTY;
  bool by_ref = false;
  bool pointer_to_pointer = false;
};

// A declared default value, of the parameter's type (VT_BOOL, VT_BSTR, an integer or real type;
// for a VARIANT parameter the literal's own type).
struct DefaultValue {
  VARTYPE vt = VT_EMPTY;
  std::int64_t integer = 0;  // integer types and VT_BOOL (-1 or 0)
  double real = 0;           // VT_R4, VT_R8
  std::string text;          // VT_BSTR, UTF-8
};

struct Param {
  std::string name;
  Type type;
  std::uint16_t flags = 0;  // PARAMFLAG_*
  std::optional<DefaultValue> default_value;
};

struct Function {
  std::string name;
  std::int32_t id = 0;
  std::uint16_t invoke_kind = INVOKE_FUNC;  // INVOKEKIND
  std::uint16_t flags = 0;                  // FUNCFLAG_*
  std::uint16_t slot = 0;                   // vtable slot index
  std::string help;
  Type result{VT_HRESULT, false};
  std::vector<Param> params;
};

// An interface of a coclass, by index into Library::types.
struct Implemented {
  std::uint32_t type = 0;
  std::int32_t flags = 0;  // IMPLTYPEFLAG_*
};

// Base interfaces outside the library.
inline constexpr std::uint32_t kBaseNone = 0xFFFFFFFF;
inline constexpr std::uint32_t kBaseIUnknown = 0xFFFF0000;
inline constexpr std::uint32_t kBaseIDispatch = 0xFFFF0001;

struct TypeEntry {
  TYPEKIND kind = TKIND_INTERFACE;  // TKIND_INTERFACE, TKIND_DISPATCH or TKIND_COCLASS
  std::string name;
  GUID guid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t flags = 0;  // TYPEFLAG_*
  std::string help;
  // Interfaces: the base (kBase* or an index into Library::types) and the vtable size in slots,
  // inherited ones included.
  std::uint32_t base = kBaseNone;
  std::uint16_t vtable_slots = 0;
  std::vector<Function> functions;
  std::vector<Implemented> implemented;  // coclasses
};

struct Library {
  std::string name;
  GUID guid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  LCID lcid = 0;
  std::uint16_t flags = 0;  // LIBFLAG_*
  std::string help;
  std::string help_file;
  std::vector<std::string> imports;
  std::vector<TypeEntry> types;
};

}  // namespace vantry::com::typelib
