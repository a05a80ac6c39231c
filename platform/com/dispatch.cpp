// The generic dispatch: DispGetIDsOfNames and DispInvoke, driven only by the public ITypeInfo of
// the interface, calling the vtable slot through libffi with the signature the type library
// declares. Part of platform/com; stateless, so any thread may use it for its own objects.
#include <ffi.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/runtime/text.h"
#include "vantry/com_api.h"

namespace vantry::com {

namespace {

// One member as found in the interface or one of its bases.
struct Member {
  Ref<ITypeInfo> owner;
  HeldFuncDesc desc;
  std::vector<std::string> names;  // lower-cased: the member, then its parameters
};

std::string Folded(std::u16string_view name) {
  return runtime::LowerCase(runtime::Utf16ToUtf8(name));
}

Member Describe(ITypeInfo* info, UINT index) {
  FUNCDESC* raw = nullptr;
  Check(info->GetFuncDesc(index, &raw));
  info->AddRef();
  Member member{Ref<ITypeInfo>(info), HeldFuncDesc(info, raw), {}};
  const UINT wanted = static_cast<UINT>(raw->cParams) + 1;
  std::vector<BSTR> names(wanted, nullptr);
  UINT got = 0;
  Check(info->GetNames(raw->memid, names.data(), wanted, &got));
  for (UINT i = 0; i < got; ++i) {
    UniqueBstr name(names[i]);
    member.names.push_back(Folded(BstrView(name.get())));
  }
  return member;
}

// Visits every member of `info` and of its base interfaces, nearest first, until `visit`
// returns true.
template <class Visit>
bool ForEachMember(ITypeInfo* info, const Visit& visit) {
  TYPEATTR* raw = nullptr;
  Check(info->GetTypeAttr(&raw));
  const HeldTypeAttr attr(info, raw);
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

bool CallableWith(const FUNCDESC& f, WORD flags) {
  switch (f.invkind) {
    case INVOKE_FUNC:
      // A method with a return value also answers a property read, as script hosts expect.
      return (flags & DISPATCH_METHOD) != 0 || (flags & DISPATCH_PROPERTYGET) != 0;
    case INVOKE_PROPERTYGET:
      return (flags & DISPATCH_PROPERTYGET) != 0;
    case INVOKE_PROPERTYPUT:
      return (flags & DISPATCH_PROPERTYPUT) != 0;
    case INVOKE_PROPERTYPUTREF:
      return (flags & DISPATCH_PROPERTYPUTREF) != 0;
  }
  return false;
}

// The ffi type that carries a value of `vt` (or a pointer, for references).
ffi_type* FfiType(const TYPEDESC& type) {
  static ffi_type* variant_elements[] = {&ffi_type_uint16, &ffi_type_uint16,  &ffi_type_uint16,
                                         &ffi_type_uint16, &ffi_type_pointer, &ffi_type_pointer,
                                         nullptr};
  // Size and alignment filled in, so libffi never writes to this shared description (it lays out
  // aggregates whose size is still 0 on first use, which would race between threads).
  static ffi_type variant_type = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT,
                                  variant_elements};
  switch (type.vt) {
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
      Fail(DISP_E_BADVARTYPE);
  }
}

// The call being assembled: argument types, values and the storage they point into.
class Call {
 public:
  explicit Call(void* instance) : instance_(instance) {
    types_.push_back(&ffi_type_pointer);
    values_.push_back(&instance_);
  }

  // Passes `v`'s value as a `vt` argument (the value part of the VARIANT, or the VARIANT itself).
  void AddValue(const TYPEDESC& type, VARIANT* v) {
    types_.push_back(FfiType(type));
    values_.push_back(type.vt == VT_VARIANT ? static_cast<void*>(v) : Payload(v));
  }
  void AddPointer(void* pointer) {
    types_.push_back(&ffi_type_pointer);
    values_.push_back(&pointers_.emplace_back(pointer));
  }
  // A VARIANT that lives until the call is over and is then cleared.
  VARIANT* Temporary() { return temporaries_.emplace_back().get(); }
  // A bitwise copy of the caller's VARIANT, so the callee sees it and nothing is owned twice.
  VARIANT* View(const VARIANT& v) { return &views_.emplace_back(v); }

  HRESULT Run(const FUNCDESC& f) {
    if (f.oVft < 0 || f.oVft % static_cast<SHORT>(sizeof(void*)) != 0) Fail(DISP_E_MEMBERNOTFOUND);
    void* const* vtable = *static_cast<void* const* const*>(instance_);
    void* slot = vtable[static_cast<size_t>(f.oVft) / sizeof(void*)];
    const bool returns_status = f.elemdescFunc.tdesc.vt == VT_HRESULT;
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types_.size()),
                     returns_status ? &ffi_type_sint32 : &ffi_type_void, types_.data()) != FFI_OK) {
      Fail(DISP_E_BADVARTYPE);
    }
    ffi_arg status = 0;
    ffi_call(&cif, reinterpret_cast<void (*)()>(slot), &status, values_.data());
    return returns_status ? static_cast<HRESULT>(static_cast<std::uint32_t>(status)) : S_OK;
  }

  static void* Payload(VARIANT* v) { return static_cast<void*>(&v->llVal); }

 private:
  void* instance_;
  std::vector<ffi_type*> types_;
  std::vector<void*> values_;
  std::deque<void*> pointers_;
  std::deque<UniqueVariant> temporaries_;
  std::deque<VARIANT> views_;
};

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Fills *excep_info from the failing member's status and the thread's error information, which
// stays in place for clients that read it directly.
void FillException(HRESULT status, EXCEPINFO* excep_info) {
  std::memset(excep_info, 0, sizeof *excep_info);
  excep_info->scode = status;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return;
  const Ref<IErrorInfo> held(info);
  info->GetSource(&excep_info->bstrSource);
  info->GetDescription(&excep_info->bstrDescription);
  info->GetHelpFile(&excep_info->bstrHelpFile);
  info->GetHelpContext(&excep_info->dwHelpContext);
  SetErrorInfo(0, info);
}

// The argument for parameter `index`, as its position in rgvarg, or nullopt when not passed.
std::optional<UINT> FindArgument(const DISPPARAMS& params, UINT index, UINT visible,
                                 UINT* arg_err) {
  const UINT positional = params.cArgs - params.cNamedArgs;
  std::optional<UINT> found;
  if (index < positional) found = params.cArgs - 1 - index;
  for (UINT k = 0; k < params.cNamedArgs; ++k) {
    DISPID named = params.rgdispidNamedArgs[k];
    if (named == DISPID_PROPERTYPUT && visible > 0) named = static_cast<DISPID>(visible - 1);
    if (named < 0 || static_cast<UINT>(named) >= visible) {
      if (arg_err != nullptr) *arg_err = k;
      Fail(DISP_E_PARAMNOTFOUND);
    }
    if (static_cast<UINT>(named) != index) continue;
    if (found) {  // named twice, or named and positional
      if (arg_err != nullptr) *arg_err = k;
      Fail(DISP_E_PARAMNOTFOUND);
    }
    found = k;
  }
  return found;
}

HRESULT Invoke(void* instance, ITypeInfo* type_info, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excep_info, UINT* arg_err) {
  std::optional<Member> found;
  ForEachMember(type_info, [&](Member member) {
    if (member.desc->memid != id || !CallableWith(*member.desc.get(), flags)) return false;
    found.emplace(std::move(member));
    return true;
  });
  if (!found) return DISP_E_MEMBERNOTFOUND;
  const FUNCDESC& f = *found->desc.get();
  const UINT declared = static_cast<UINT>(f.cParams);
  const bool has_retval = declared > 0 && (f.lprgelemdescParam[declared - 1].paramdesc.wParamFlags &
                                           PARAMFLAG_FRETVAL) != 0;
  const UINT visible = has_retval ? declared - 1 : declared;
  if (params->cArgs > visible) return DISP_E_BADPARAMCOUNT;

  Call call(instance);
  for (UINT index = 0; index < visible; ++index) {
    const ELEMDESC& e = f.lprgelemdescParam[index];
    const USHORT param_flags = e.paramdesc.wParamFlags;
    const bool by_ref = e.tdesc.vt == VT_PTR;
    const TYPEDESC& base = by_ref ? *e.tdesc.lptdesc : e.tdesc;
    const std::optional<UINT> position = FindArgument(*params, index, visible, arg_err);
    VARIANT* arg = position ? &params->rgvarg[*position] : nullptr;

    // An omitted argument or the "missing" marker takes the declared default.
    const VARIANT* source = arg;
    if (arg == nullptr || IsMissing(*arg)) {
      if ((param_flags & PARAMFLAG_FHASDEFAULT) != 0 && e.paramdesc.pparamdescex != nullptr) {
        source = &e.paramdesc.pparamdescex->varDefaultValue;
      } else if ((param_flags & PARAMFLAG_FOPT) != 0 && base.vt == VT_VARIANT) {
        VARIANT* missing = call.Temporary();
        missing->vt = VT_ERROR;
        missing->scode = DISP_E_PARAMNOTFOUND;
        source = missing;
      } else if (arg == nullptr) {
        return params->cNamedArgs == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
      } else if (base.vt != VT_VARIANT) {
        if (arg_err != nullptr) *arg_err = *position;
        return DISP_E_PARAMNOTOPTIONAL;
      }
    }

    if (by_ref && source == arg && arg->vt == (VT_BYREF | base.vt)) {
      call.AddPointer(arg->byref);  // the caller's own storage: out values reach it
      continue;
    }
    VARIANT* value = nullptr;
    if (base.vt == VT_VARIANT) {
      if (by_ref && source == arg && arg->vt == (VT_BYREF | VT_VARIANT)) {
        call.AddPointer(arg->pvarVal);
        continue;
      }
      value = source == arg ? call.View(*arg) : call.Temporary();
      if (source != arg) Check(VariantCopy(value, source));
    } else if (source->vt == base.vt) {
      value = call.View(*source);
    } else {
      value = call.Temporary();
      const HRESULT converted = VariantChangeType(value, source, 0, base.vt);
      if (FAILED(converted)) {
        if (arg_err != nullptr && source == arg) *arg_err = *position;
        return converted == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
      }
    }
    if (by_ref) {
      call.AddPointer(base.vt == VT_VARIANT ? static_cast<void*>(value) : Call::Payload(value));
    } else {
      call.AddValue(base, value);
    }
  }

  UniqueVariant returned;
  TYPEDESC retval_type{};
  if (has_retval) {
    const TYPEDESC& t = f.lprgelemdescParam[declared - 1].tdesc;
    if (t.vt != VT_PTR) Fail(DISP_E_BADVARTYPE);
    retval_type = *t.lptdesc;
    call.AddPointer(retval_type.vt == VT_VARIANT ? static_cast<void*>(returned.get())
                                                 : Call::Payload(returned.get()));
  }

  // Whatever error information an earlier failure left must not be taken for this call's.
  SetErrorInfo(0, nullptr);
  const HRESULT status = call.Run(f);
  if (FAILED(status)) {
    if (excep_info == nullptr) return status;
    FillException(status, excep_info);
    return DISP_E_EXCEPTION;
  }
  if (has_retval) {
    if (retval_type.vt != VT_VARIANT) returned->vt = retval_type.vt;
    if (result != nullptr) {
      *result = *returned.get();
      VariantInit(returned.get());
    }
  }
  return S_OK;
}

}  // namespace

}  // namespace vantry::com

extern "C" {

HRESULT DispGetIDsOfNames(ITypeInfo* type_info, LPOLESTR* names, UINT count, DISPID* ids) {
  using namespace vantry::com;
  if (type_info == nullptr || names == nullptr || ids == nullptr) return E_INVALIDARG;
  if (count == 0) return S_OK;
  return Guard([&] {
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const std::string member_name = Folded(WideView(names[0]));
    std::optional<Member> found;
    ForEachMember(type_info, [&](Member member) {
      if (member.names.empty() || member.names[0] != member_name) return false;
      found.emplace(std::move(member));
      return true;
    });
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->desc->memid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
      const std::string name = Folded(WideView(names[i]));
      for (size_t p = 1; p < found->names.size(); ++p) {
        if (found->names[p] == name) ids[i] = static_cast<DISPID>(p - 1);
      }
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  });
}

HRESULT DispInvoke(PVOID instance, ITypeInfo* type_info, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep_info, UINT* arg_err) {
  using namespace vantry::com;
  if (instance == nullptr || type_info == nullptr || params == nullptr ||
      params->cNamedArgs > params->cArgs || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  return Guard(
      [&] { return Invoke(instance, type_info, id, flags, params, result, excep_info, arg_err); });
}

}  // extern "C"
