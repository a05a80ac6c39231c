// Encoding and decoding of compiled type libraries. Part of platform/com; pure functions. Every
// field is written in declaration order; texts are a 32-bit length and UTF-8 bytes.
#include "platform/com/typelib_binary.h"

#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/com/boundary.h"
#include "platform/runtime/text.h"

namespace vantry::com::typelib {

namespace {

// Every encoded structure is listed once, in Transfer: a Writer writes its fields, a Reader fills
// them, in the same order (T is const when writing).
template <class Archive, class T>
void Transfer(Archive& a, T& value);

// Values go out least significant byte first. The Field overload is chosen by a member's declared
// type, so changing a type in typelib_model.h also changes the encoded bytes.
class Writer {
 public:
  void U8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Little(v, 2); }
  void U32(std::uint32_t v) { Little(v, 4); }
  void I32(std::int32_t v) { Little(static_cast<std::uint32_t>(v), 4); }
  void I64(std::int64_t v) { Little(static_cast<std::uint64_t>(v), 8); }
  void F64(double v) {
    std::uint64_t raw;
    // Copying the bit pattern keeps the exact value, including negative zero and NaN payloads,
    // where a numeric cast would convert it.
    std::memcpy(&raw, &v, sizeof raw);
    Little(raw, 8);
  }
  void Text(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes_ += text;
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    for (std::uint8_t b : g.Data4) U8(b);
  }
  std::string& bytes() { return bytes_; }

  // The field-by-field interface that Transfer uses.
  void Field(const std::uint8_t& v) { U8(v); }
  void Field(const std::uint16_t& v) { U16(v); }
  void Field(const std::uint32_t& v) { U32(v); }
  void Field(const std::int32_t& v) { I32(v); }
  void Field(const std::int64_t& v) { I64(v); }
  void Field(const double& v) { F64(v); }
  void Field(const std::string& v) { Text(v); }
  void Field(const GUID& v) { Guid(v); }
  void Field(const TYPEKIND& v) { U32(static_cast<std::uint32_t>(v)); }
  void Field(const bool& v) { U8(v ? 1 : 0); }
  template <class T>
  void Items(const std::vector<T>& items, size_t) {
    // The unnamed size parameter matters to Reader only; both archives take it so that Transfer
    // can make the same call on either.
    U32(static_cast<std::uint32_t>(items.size()));
    for (const T& item : items) Transfer(*this, item);
  }
  // A default value is present exactly when the parameter's flags say so.
  void Default(const std::optional<DefaultValue>& value, bool) {
    // No presence byte is written: Reader decides from the flags alone. If value and flags
    // disagreed, every field after this one would be read from the wrong position.
    if (value) Transfer(*this, *value);
  }

 private:
  void Little(std::uint64_t v, int count) {
    // For example, 0x1234 with a count of 2 is written as 34 12.
    for (int i = 0; i < count; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::string bytes_;
};

// A cursor over bytes it does not own, so the buffer must outlive the Reader. Each read calls Need
// before moving pos_, which keeps pos_ at or below the size.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(Little(8)); }
  double F64() {
    const std::uint64_t raw = Little(8);
    double v;
    std::memcpy(&v, &raw, sizeof v);
    return v;
  }
  std::string Text() {
    const std::uint32_t size = U32();
    // Must come before substr, which would silently shorten the text: with a size of 10 and 4
    // bytes left, it would return 4 bytes and pos_ would then pass the end.
    Need(size);
    std::string text(bytes_.substr(pos_, size));
    pos_ += size;
    // Texts are handed out as BSTRs, which take well-formed UTF-8 only.
    if (runtime::FindIllFormedUtf8(text) != std::string::npos) Fail(TYPE_E_INVDATAREAD);
    return text;
  }
  GUID Guid() {
    GUID g;
    g.Data1 = U32();
    g.Data2 = U16();
    g.Data3 = U16();
    for (std::uint8_t& b : g.Data4) b = U8();
    return g;
  }
  // A count of items each at least `min_item_bytes` long: bounded by what is left.
  std::uint32_t Count(size_t min_item_bytes) {
    const std::uint32_t count = U32();
    // Dividing avoids the overflow that count * min_item_bytes could cause. With 100 bytes left
    // and a minimum of 40, a count of 3 fails before Items allocates anything. The minimum must be
    // nonzero and no larger than the shortest real encoding, or valid data would be refused.
    if (count > (bytes_.size() - pos_) / min_item_bytes) Fail(TYPE_E_INVDATAREAD);
    return count;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

  void Field(std::uint8_t& v) { v = U8(); }
  void Field(std::uint16_t& v) { v = U16(); }
  void Field(std::uint32_t& v) { v = U32(); }
  void Field(std::int32_t& v) { v = I32(); }
  void Field(std::int64_t& v) { v = I64(); }
  void Field(double& v) { v = F64(); }
  void Field(std::string& v) { v = Text(); }
  void Field(GUID& v) { v = Guid(); }
  void Field(TYPEKIND& v) {
    const std::uint32_t kind = U32();
    // Checked before the cast so that v holds only a declared kind; Validate later narrows this to
    // interface, dispatch and coclass.
    if (kind > TKIND_UNION) Fail(TYPE_E_INVDATAREAD);
    v = static_cast<TYPEKIND>(kind);
  }
  void Field(bool& v) {
    const std::uint8_t raw = U8();
    if (raw > 1) Fail(TYPE_E_INVDATAREAD);
    v = raw == 1;
  }
  template <class T>
  void Items(std::vector<T>& items, size_t min_item_bytes) {
    items.resize(Count(min_item_bytes));
    for (T& item : items) Transfer(*this, item);
  }
  void Default(std::optional<DefaultValue>& value, bool present) {
    if (present) Transfer(*this, value.emplace());
  }

 private:
  void Need(size_t count) const {
    // The subtraction cannot wrap because pos_ never exceeds the size, whereas pos_ + count might.
    if (bytes_.size() - pos_ < count) Fail(TYPE_E_INVDATAREAD);
  }
  std::uint64_t Little(int count) {
    Need(static_cast<size_t>(count));
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) {
      // The cast to uint8_t stops a signed char such as 0x80 from spreading its sign into the
      // higher bytes, and widening to 64 bits comes first because shifts reach 56.
      v |= std::uint64_t{static_cast<std::uint8_t>(bytes_[pos_++])} << (8 * i);
    }
    return v;
  }

  std::string_view bytes_;
  size_t pos_ = 0;
};

template <class T>
using Same = std::remove_const_t<T>;

// The branch is picked at compile time, and nested structures come back here directly or through
// Items. The statement order is the file format, so reordering, adding or removing a field makes
// existing compiled libraries unreadable under the same kFormatVersion.
template <class Archive, class T>
void Transfer(Archive& a, T& v) {
  using Plain = Same<T>;
  // pointer_to_pointer is not encoded, so it stays false in a decoded type.
  if constexpr (std::is_same_v<Plain, Type>) {
    a.Field(v.base);
    a.Field(v.by_ref);
  } else if constexpr (std::is_same_v<Plain, DefaultValue>) {
    // All three value members are written whatever vt is, so a default with no text takes 2 + 8 +
    // 8 + 4 = 22 bytes.
    a.Field(v.vt);
    a.Field(v.integer);
    a.Field(v.real);
    a.Field(v.text);
  } else if constexpr (std::is_same_v<Plain, Param>) {
    a.Field(v.name);
    Transfer(a, v.type);
    a.Field(v.flags);
    // Has to follow the flags: when reading, v.flags has just been filled and tells whether a
    // default comes next.
    a.Default(v.default_value, (v.flags & PARAMFLAG_FHASDEFAULT) != 0);
  } else if constexpr (std::is_same_v<Plain, Function>) {
    a.Field(v.name);
    a.Field(v.id);
    a.Field(v.invoke_kind);
    a.Field(v.flags);
    a.Field(v.slot);
    a.Field(v.help);
    Transfer(a, v.result);
    // The shortest parameter is 9 bytes: 4 for an empty name, 3 for the type and 2 for the flags.
    a.Items(v.params, 9);
  } else if constexpr (std::is_same_v<Plain, Implemented>) {
    a.Field(v.type);
    a.Field(v.flags);
  } else if constexpr (std::is_same_v<Plain, std::string>) {
    a.Field(v);
  } else if constexpr (std::is_same_v<Plain, TypeEntry>) {
    a.Field(v.kind);
    a.Field(v.name);
    a.Field(v.guid);
    a.Field(v.major);
    a.Field(v.minor);
    a.Field(v.flags);
    a.Field(v.help);
    a.Field(v.base);
    a.Field(v.vtable_slots);
    // A lower bound is enough here: an entry with empty texts and no parameters takes 25 bytes.
    a.Items(v.functions, 20);
    a.Items(v.implemented, 8);
  } else {
    // A type without a branch of its own stops the build here instead of being treated as a
    // Library.
    static_assert(std::is_same_v<Plain, Library>);
    a.Field(v.name);
    a.Field(v.guid);
    a.Field(v.major);
    a.Field(v.minor);
    a.Field(v.lcid);
    a.Field(v.flags);
    a.Field(v.help);
    a.Field(v.help_file);
    a.Items(v.imports, 4);
    a.Items(v.types, 40);
  }
}

// The most slots whose byte offsets all fit a SHORT.
constexpr std::uint32_t kMaxVtableSlots = 0x7FFF / sizeof(void*);

// Arrays are accepted only of VARIANT and BSTR. VT_USERDEFINED is absent although the built-in
// members use it, since those are built in code and never decoded. VT_VOID and VT_HRESULT pass
// because a result may have them; Validate refuses them for parameters.
bool KnownBase(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_BSTR:
    case VT_ERROR:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_HRESULT:
    case VT_VOID:
    case VT_ARRAY | VT_VARIANT:
    case VT_ARRAY | VT_BSTR:
      return true;
    default:
      return false;
  }
}

// The checks a decoded library must pass before any object describes it.
void Validate(const Library& lib) {
  auto check = [](bool ok) {
    if (!ok) Fail(TYPE_E_INVDATAREAD);
  };
  check(!lib.name.empty());
  // Index order matters: a base inside the library must have a smaller index, so it has already
  // passed when its vtable_slots is used. Base chains therefore always descend, which is what ends
  // the walk in FlattenedMembers.
  for (size_t i = 0; i < lib.types.size(); ++i) {
    const TypeEntry& t = lib.types[i];
    check(!t.name.empty());
    check(t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH || t.kind == TKIND_COCLASS);
    if (t.kind == TKIND_COCLASS) {
      check(t.functions.empty() && t.base == kBaseNone);
      for (const Implemented& impl : t.implemented) {
        // Unlike a base, an implemented interface may be declared later than the coclass. The
        // range test comes first because it guards the indexing.
        check(impl.type < lib.types.size() && lib.types[impl.type].kind != TKIND_COCLASS);
      }
      continue;
    }
    check(t.implemented.empty());
    // A base is a built-in interface or an interface declared earlier.
    check(t.base == kBaseIUnknown || t.base == kBaseIDispatch ||
          (t.base < i && lib.types[t.base].kind != TKIND_COCLASS));
    // A member's slot follows the base's, and its byte offset must fit FUNCDESC's 16-bit oVft:
    // else a call would land on another slot (QueryInterface, or a wrapped-around offset).
    const std::uint32_t inherited = t.base == kBaseIUnknown    ? 3
                                    : t.base == kBaseIDispatch ? 7
                                                               : lib.types[t.base].vtable_slots;
    // With 8-byte pointers the limit is 4095 slots, so the last slot, 4094, has offset 32752.
    check(t.vtable_slots >= inherited && t.vtable_slots <= kMaxVtableSlots);
    for (const Function& f : t.functions) {
      // An interface on IDispatch with 9 slots may use only 7 and 8 for its own members.
      check(!f.name.empty() && f.slot >= inherited && f.slot < t.vtable_slots &&
            KnownBase(f.result.base));
      // Handed out as an INVOKEKIND, which holds no other value.
      check(f.invoke_kind == INVOKE_FUNC || f.invoke_kind == INVOKE_PROPERTYGET ||
            f.invoke_kind == INVOKE_PROPERTYPUT || f.invoke_kind == INVOKE_PROPERTYPUTREF);
      for (size_t p = 0; p < f.params.size(); ++p) {
        const Param& param = f.params[p];
        check(!param.name.empty() && KnownBase(param.type.base));
        check(param.type.base != VT_VOID && param.type.base != VT_HRESULT);
        // A return value is the last parameter, written through a pointer.
        if ((param.flags & PARAMFLAG_FRETVAL) != 0) {
          // HasRetval looks only at the last parameter, and BuildFuncDesc strips one pointer level
          // from its type to form the dispatch result.
          check(p + 1 == f.params.size() && param.type.by_ref);
        }
        if ((param.flags & PARAMFLAG_FOUT) != 0) check(param.type.by_ref);
        check(((param.flags & PARAMFLAG_FHASDEFAULT) != 0) == param.default_value.has_value());
        if (param.default_value) {
          const VARTYPE vt = param.default_value->vt;
          // FillDefault treats any kind it has no case for as an integer, so only kinds it can
          // carry may pass.
          check(vt == VT_BSTR || vt == VT_BOOL || vt == VT_I4 || vt == VT_I2 || vt == VT_UI1 ||
                vt == VT_R4 || vt == VT_R8 || vt == VT_I1 || vt == VT_UI2 || vt == VT_UI4 ||
                vt == VT_I8 || vt == VT_UI8 || vt == VT_INT || vt == VT_UINT);
        }
      }
    }
  }
}

}  // namespace

std::string Encode(const Library& lib) {
  Writer w;
  // Appended raw, without the length prefix Text would add, so that Decode can compare the first
  // bytes directly.
  w.bytes() += kMagic;
  w.U16(kFormatVersion);
  Transfer(w, lib);
  return std::move(w.bytes());
}

Library Decode(std::string_view bytes) {
  // Input shorter than the magic, even empty, yields a shorter substr and fails here too.
  if (bytes.substr(0, kMagic.size()) != kMagic) Fail(TYPE_E_UNSUPFORMAT);
  Reader r(bytes.substr(kMagic.size()));
  if (r.U16() != kFormatVersion) Fail(TYPE_E_UNSUPFORMAT);
  Library lib;
  Transfer(r, lib);
  // Leftover bytes mean the data does not match the layout, even if every field could be read.
  if (!r.AtEnd()) Fail(TYPE_E_INVDATAREAD);
  // Runs once everything is read, because a coclass may refer to types that come after it.
  Validate(lib);
  return lib;
}

}  // namespace vantry::com::typelib
