// Describing members through the public ITypeInfo calls, and the libffi call prepared from the
// declared parameter types. Part of platform/com; a prepared call is only read once made, so
// threads share it.
#include "platform/com/member_table.h"

#include <ffi.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/runtime/text.h"
#include "vantry/com_api.h"

namespace vantry::com {

// A random identifier of our own: no client can ask for this interface by accident.
const IID IID_IMemberTableOwner = {
    0xdc6ae316, 0xd076, 0x417b, {0x91, 0x13, 0x35, 0xb5, 0x80, 0x66, 0xa8, 0xfb}};

struct PreparedCall {
  std::vector<ffi_type*> types;  // the instance, then one per value passed
  ffi_cif cif{};
  bool ready = false;         // false when a type has no ffi form or libffi refused the signature
  bool in_registers = false;  // made by CallInRegisters, not ffi_call
};

namespace {

// Under the x86-64 System V convention a call whose values are all pointers or integers, six at
// most, and whose result is an integer or nothing, is made alike whatever its declared types:
// each value widened to 64 bits in the next integer register, the result in the first. Such calls
// (every member of an interface of texts, flags and pointers) are made so, since ffi_call
// classifies every value again on each call. Other signatures and other processors take
// ffi_call. (This runtime is built for Linux only.)
#if defined(__x86_64__)
constexpr size_t kRegisterValues = 6;
#else
constexpr size_t kRegisterValues = 0;
#endif

bool TravelsInRegister(const ffi_type* type) {
  switch (type->type) {
    case FFI_TYPE_POINTER:
    case FFI_TYPE_SINT8:
    case FFI_TYPE_UINT8:
    case FFI_TYPE_SINT16:
    case FFI_TYPE_UINT16:
    case FFI_TYPE_SINT32:
    case FFI_TYPE_UINT32:
    case FFI_TYPE_SINT64:
    case FFI_TYPE_UINT64:
      return true;
    default:
      return false;
  }
}

// The value at `value`, of `type`, as the caller leaves it in a register: sign- or zero-extended.
template <class T>
std::uint64_t Extended(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  if constexpr (std::is_signed_v<T>) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

std::uint64_t InRegister(const ffi_type* type, const void* value) {
  switch (type->type) {
    case FFI_TYPE_SINT8:
      return Extended<std::int8_t>(value);
    case FFI_TYPE_UINT8:
      return Extended<std::uint8_t>(value);
    case FFI_TYPE_SINT16:
      return Extended<std::int16_t>(value);
    case FFI_TYPE_UINT16:
      return Extended<std::uint16_t>(value);
    case FFI_TYPE_SINT32:
      return Extended<std::int32_t>(value);
    case FFI_TYPE_UINT32:
      return Extended<std::uint32_t>(value);
    default:  // pointers and 64-bit integers
      return Extended<std::uint64_t>(value);
  }
}

std::uint64_t CallInRegisters(void* slot, const std::vector<ffi_type*>& types, void** values) {
  using Slot = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                 std::uint64_t, std::uint64_t);
  std::uint64_t r[6] = {};
  for (size_t i = 0; i < types.size(); ++i) r[i] = InRegister(types[i], values[i]);
  return reinterpret_cast<Slot>(slot)(r[0], r[1], r[2], r[3], r[4], r[5]);
}

// The ffi type that carries a value of `vt`, or null when none does.
ffi_type* FfiType(VARTYPE vt) {
  static ffi_type* variant_elements[] = {&ffi_type_uint16, &ffi_type_uint16,  &ffi_type_uint16,
                                         &ffi_type_uint16, &ffi_type_pointer, &ffi_type_pointer,
                                         nullptr};
  // Size and alignment filled in, so libffi never writes to this shared description (it lays out
  // aggregates whose size is still 0 on first use, which would race between threads).
  static ffi_type variant_type = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT,
                                  variant_elements};
  if ((vt & VT_ARRAY) != 0) return &ffi_type_pointer;  // a SAFEARRAY*
  switch (vt) {
    case VT_I1:
      return &ffi_type_sint8;
    case VT_UI1:
      return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL:
      return &ffi_type_sint16;
    case VT_UI2:
      return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT:
      return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT:
      return &ffi_type_uint32;
    case VT_I8:
      return &ffi_type_sint64;
    case VT_UI8:
      return &ffi_type_uint64;
    case VT_R4:
      return &ffi_type_float;
    case VT_R8:
      return &ffi_type_double;
    case VT_VARIANT:
      return &variant_type;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_PTR:
      return &ffi_type_pointer;
    default:
      return nullptr;
  }
}

// The VARIANT type that carries a value of `type` (not a reference): VT_ARRAY | element for a
// safe array, else the type itself.
VARTYPE VariantType(const TYPEDESC& type) {
  if (type.vt == VT_SAFEARRAY && type.lptdesc != nullptr) {
    return static_cast<VARTYPE>(VT_ARRAY | type.lptdesc->vt);
  }
  return type.vt;
}

DispatchMember Describe(ITypeInfo* info, UINT index) {
  FUNCDESC* raw = nullptr;
  Check(info->GetFuncDesc(index, &raw));
  const HeldFuncDesc desc(info, raw);
  DispatchMember member;
  member.id = raw->memid;
  member.invoke_kind = raw->invkind;
  member.vtable_offset = raw->oVft;
  member.returns_status = raw->elemdescFunc.tdesc.vt == VT_HRESULT;

  const UINT declared = static_cast<UINT>(raw->cParams);
  member.has_retval = declared > 0 && (raw->lprgelemdescParam[declared - 1].paramdesc.wParamFlags &
                                       PARAMFLAG_FRETVAL) != 0;
  const UINT visible = member.has_retval ? declared - 1 : declared;
  member.params.resize(visible);
  for (UINT i = 0; i < visible; ++i) {
    const ELEMDESC& e = raw->lprgelemdescParam[i];
    MemberParam& p = member.params[i];
    p.by_ref = e.tdesc.vt == VT_PTR;
    p.vt = VariantType(p.by_ref ? *e.tdesc.lptdesc : e.tdesc);
    p.flags = e.paramdesc.wParamFlags;
    p.has_default = (p.flags & PARAMFLAG_FHASDEFAULT) != 0 && e.paramdesc.pparamdescex != nullptr;
    if (p.has_default) {
      Check(VariantCopy(p.default_value.get(), &e.paramdesc.pparamdescex->varDefaultValue));
    }
  }
  if (member.has_retval) {
    const TYPEDESC& t = raw->lprgelemdescParam[declared - 1].tdesc;
    member.retval_is_pointer = t.vt == VT_PTR;
    if (member.retval_is_pointer) member.retval_vt = VariantType(*t.lptdesc);
  }

  const UINT wanted = declared + 1;
  std::vector<BSTR> names(wanted, nullptr);
  UINT got = 0;
  Check(info->GetNames(raw->memid, names.data(), wanted, &got));
  std::vector<UniqueBstr> held;
  for (UINT i = 0; i < got; ++i) held.emplace_back(names[i]);
  for (const UniqueBstr& name : held) member.names.push_back(FoldedName(BstrView(name.get())));
  return member;
}

// Visits every member of `info` and of its base interfaces, nearest first, until `visit`
// returns true. IUnknown's and IDispatch's own members are left out: the object answers those
// itself, and an AddRef or Release through Invoke would upset its count.
bool ForEachMember(ITypeInfo* info, const std::function<bool(DispatchMember&&)>& visit) {
  TYPEATTR* raw = nullptr;
  Check(info->GetTypeAttr(&raw));
  const HeldTypeAttr attr(info, raw);
  if (IsEqualGUID(attr->guid, IID_IUnknown) || IsEqualGUID(attr->guid, IID_IDispatch)) {
    return false;
  }
  if (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0) {
    // The dispatch half of a dual lists its members without their retval parameters; the calls
    // are made through the vtable half, which describes them as declared.
    HREFTYPE ref = 0;
    ITypeInfo* half = nullptr;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, &half))) {
      const Ref<ITypeInfo> held(half);
      return ForEachMember(half, visit);
    }
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    if (visit(Describe(info, i))) return true;
  }
  if (attr->typekind == TKIND_COCLASS || attr->cImplTypes == 0) return false;
  HREFTYPE ref = 0;
  ITypeInfo* base = nullptr;
  if (FAILED(info->GetRefTypeOfImplType(0, &ref)) || FAILED(info->GetRefTypeInfo(ref, &base))) {
    return false;
  }
  const Ref<ITypeInfo> held(base);
  return ForEachMember(base, visit);
}

}  // namespace

std::string FoldedName(std::u16string_view name) {
  return runtime::LowerCase(runtime::Utf16ToUtf8(name));
}

// Done once the member sits where it stays: the cif points into its own types.
void PrepareCall(DispatchMember& member) {
  auto prepared = std::make_unique<PreparedCall>();
  prepared->types.push_back(&ffi_type_pointer);
  bool describable = true;
  for (MemberParam& p : member.params) {
    ffi_type* type = p.by_ref ? &ffi_type_pointer : FfiType(p.vt);
    p.passable = type != nullptr;
    describable = describable && type != nullptr;
    prepared->types.push_back(type);
  }
  if (member.has_retval) prepared->types.push_back(&ffi_type_pointer);
  prepared->ready =
      describable &&
      ffi_prep_cif(&prepared->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(prepared->types.size()),
                   member.returns_status ? &ffi_type_sint32 : &ffi_type_void,
                   prepared->types.data()) == FFI_OK;
  prepared->in_registers = prepared->ready && prepared->types.size() <= kRegisterValues;
  for (const ffi_type* type : prepared->types) {
    prepared->in_registers = prepared->in_registers && TravelsInRegister(type);
  }
  member.prepared_ = std::move(prepared);
}

DispatchMember::DispatchMember() = default;
DispatchMember::DispatchMember(DispatchMember&&) noexcept = default;
DispatchMember& DispatchMember::operator=(DispatchMember&&) noexcept = default;
DispatchMember::~DispatchMember() = default;

HRESULT DispatchMember::Call(void* instance, void** values) const {
  if (vtable_offset < 0 || vtable_offset % static_cast<SHORT>(sizeof(void*)) != 0) {
    Fail(DISP_E_MEMBERNOTFOUND);
  }
  if (!prepared_->ready) Fail(DISP_E_BADVARTYPE);
  void* const* vtable = *static_cast<void* const* const*>(instance);
  void* slot = vtable[static_cast<size_t>(vtable_offset) / sizeof(void*)];
  ffi_arg status = 0;
  if (prepared_->in_registers) {
    status = CallInRegisters(slot, prepared_->types, values);
  } else {
    ffi_call(&prepared_->cif, reinterpret_cast<void (*)()>(slot), &status, values);
  }
  return returns_status ? static_cast<HRESULT>(static_cast<std::uint32_t>(status)) : S_OK;
}

std::optional<DispatchMember> FindMember(ITypeInfo* info, const MemberMatch& match) {
  std::optional<DispatchMember> found;
  ForEachMember(info, [&](DispatchMember&& member) {
    if (!match(member)) return false;
    found.emplace(std::move(member));
    return true;
  });
  if (found) PrepareCall(*found);
  return found;
}

MemberTable::MemberTable(ITypeInfo* info) {
  ForEachMember(info, [&](DispatchMember&& member) {
    members_.push_back(std::move(member));
    return false;
  });
  for (DispatchMember& member : members_) PrepareCall(member);
}

const MemberTable& MemberTableSlot::Get(ITypeInfo* owner) {
  const MemberTable* table = built_.load(std::memory_order_acquire);
  if (table != nullptr) return *table;
  std::lock_guard lock(building_);
  if (table_ == nullptr) {
    table_ = std::make_unique<const MemberTable>(owner);
    built_.store(table_.get(), std::memory_order_release);
  }
  return *table_;
}

}  // namespace vantry::com
