// The generic dispatch: DispGetIDsOfNames and DispInvoke, driven only by the public ITypeInfo of
// the interface (its members as member_table.h keeps them), calling the vtable slot through
// libffi with the signature the type library declares. Part of platform/com; any thread may use
// it for its own objects.
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/member_table.h"
#include "platform/com/variant.h"
#include "vantry/com_api.h"

namespace vantry::com {

namespace {

bool CallableWith(const DispatchMember& m, WORD flags) {
  switch (m.invoke_kind) {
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

// Runs `use` on the first member `match` accepts, or returns `not_found`. The runtime's own type
// infos keep their described members; any other type info is described anew on each call.
template <class Match, class Use>
HRESULT WithMember(ITypeInfo* type_info, const Match& match, HRESULT not_found, const Use& use) {
  IMemberTableOwner* raw_owner = nullptr;
  if (SUCCEEDED(
          type_info->QueryInterface(IID_IMemberTableOwner, reinterpret_cast<void**>(&raw_owner)))) {
    const Ref<IMemberTableOwner> owner(raw_owner);
    const DispatchMember* member = owner->Members().Find(match);
    return member != nullptr ? use(*member) : not_found;
  }
  const std::optional<DispatchMember> member = FindMember(type_info, match);
  return member ? use(*member) : not_found;
}

// The values of the call being assembled and the storage they point into. Room for every
// argument is taken up front, so no value moves while the call refers to it: inside the object
// for a call of up to kInline parameters, which so allocates nothing and sets nothing up; on the
// heap for more.
class Call {
 public:
  Call(void* instance, size_t params) : instance_(instance) {
    if (params > kInline) {
      spill_ = std::make_unique<Spill>(params);
      values_ = spill_->values.data();
      pointers_ = spill_->pointers.data();
      views_ = spill_->views.data();
      temporaries_ = spill_->temporaries.data();
    }
    values_[values_used_++] = &instance_;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    for (size_t i = 0; i < temporaries_used_; ++i) VariantClear(&temporaries_[i]);
  }

  // Passes `v`'s value as a `vt` argument (the value part of the VARIANT, or the VARIANT itself).
  void AddValue(VARTYPE vt, VARIANT* v) {
    values_[values_used_++] = vt == VT_VARIANT ? static_cast<void*>(v) : Payload(v);
  }
  void AddPointer(void* pointer) {
    void** slot = &pointers_[pointers_used_++];
    *slot = pointer;
    values_[values_used_++] = slot;
  }
  // A VARIANT that lives until the call is over and is then cleared: two per argument at most
  // (a missing marker and its copy).
  VARIANT* Temporary() {
    VARIANT* temporary = &temporaries_[temporaries_used_++];
    VariantInit(temporary);
    return temporary;
  }
  // A bitwise copy of the caller's VARIANT, so the callee sees it and nothing is owned twice.
  VARIANT* View(const VARIANT& v) { return &(views_[views_used_++] = v); }

  HRESULT Run(const DispatchMember& member) { return member.Call(instance_, values_); }

  static void* Payload(VARIANT* v) { return static_cast<void*>(&v->llVal); }

 private:
  static constexpr size_t kInline = 8;
  // What a call of more parameters keeps on the heap.
  struct Spill {
    explicit Spill(size_t params)
        : values(params + 2), pointers(params + 1), views(params), temporaries(2 * params) {}
    std::vector<void*> values;  // the instance, the arguments, the retval's pointer
    std::vector<void*> pointers;
    std::vector<VARIANT> views;
    std::vector<VARIANT> temporaries;
  };

  void* instance_;
  // Left uninitialised: each entry is written before it is used.
  void* inline_values_[kInline + 2];
  void* inline_pointers_[kInline + 1];
  VARIANT inline_views_[kInline];
  VARIANT inline_temporaries_[2 * kInline];
  std::unique_ptr<Spill> spill_;
  void** values_ = inline_values_;
  void** pointers_ = inline_pointers_;
  VARIANT* views_ = inline_views_;
  VARIANT* temporaries_ = inline_temporaries_;
  size_t values_used_ = 0, pointers_used_ = 0, views_used_ = 0, temporaries_used_ = 0;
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

// What FindArgument gives for a parameter the caller did not pass.
constexpr UINT kNotPassed = ~UINT{0};

// The argument for parameter `index`, as its position in rgvarg, or kNotPassed. A plain number
// rather than an optional: the optional's flag, stored apart and then read with the number in
// one load, stalled every argument of every call.
UINT FindArgument(const DISPPARAMS& params, UINT index, UINT visible, UINT* arg_err) {
  const UINT positional = params.cArgs - params.cNamedArgs;
  UINT found = kNotPassed;
  if (index < positional) found = params.cArgs - 1 - index;
  for (UINT k = 0; k < params.cNamedArgs; ++k) {
    DISPID named = params.rgdispidNamedArgs[k];
    if (named == DISPID_PROPERTYPUT && visible > 0) named = static_cast<DISPID>(visible - 1);
    if (named < 0 || static_cast<UINT>(named) >= visible) {
      if (arg_err != nullptr) *arg_err = k;
      Fail(DISP_E_PARAMNOTFOUND);
    }
    if (static_cast<UINT>(named) != index) continue;
    if (found != kNotPassed) {  // named twice, or named and positional
      if (arg_err != nullptr) *arg_err = k;
      Fail(DISP_E_PARAMNOTFOUND);
    }
    found = k;
  }
  return found;
}

HRESULT Invoke(void* instance, const DispatchMember& m, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* excep_info, UINT* arg_err) {
  const UINT visible = static_cast<UINT>(m.params.size());
  if (params->cArgs > visible) return DISP_E_BADPARAMCOUNT;

  Call call(instance, visible);
  for (UINT index = 0; index < visible; ++index) {
    const MemberParam& p = m.params[index];
    const UINT position = FindArgument(*params, index, visible, arg_err);
    VARIANT* arg = position != kNotPassed ? &params->rgvarg[position] : nullptr;

    // An omitted argument or the "missing" marker takes the declared default.
    const VARIANT* source = arg;
    if (arg == nullptr || IsMissing(*arg)) {
      if (p.has_default) {
        source = p.default_value.get();
      } else if ((p.flags & PARAMFLAG_FOPT) != 0 && p.vt == VT_VARIANT) {
        VARIANT* missing = call.Temporary();
        missing->vt = VT_ERROR;
        missing->scode = DISP_E_PARAMNOTFOUND;
        source = missing;
      } else if (arg == nullptr) {
        return params->cNamedArgs == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
      } else if (p.vt != VT_VARIANT) {
        if (arg_err != nullptr) *arg_err = position;
        return DISP_E_PARAMNOTOPTIONAL;
      }
    }

    if (p.by_ref && source == arg && arg->vt == (VT_BYREF | p.vt)) {
      call.AddPointer(arg->byref);  // the caller's own storage: out values reach it
      continue;
    }
    VARIANT* value = nullptr;
    // A member may free and replace what it gets by reference, so a value not in the caller's
    // own storage goes to it as a copy of its own, never as a view of the caller's or a default.
    const bool view = source == arg && !p.by_ref;
    if (p.vt == VT_VARIANT) {
      if (p.by_ref && source == arg && arg->vt == (VT_BYREF | VT_VARIANT)) {
        call.AddPointer(arg->pvarVal);
        continue;
      }
      value = view ? call.View(*arg) : call.Temporary();
      if (!view) Check(VariantCopy(value, source));
    } else if (source->vt == p.vt && !p.by_ref) {
      value = call.View(*source);
    } else {
      value = call.Temporary();
      const HRESULT converted = VariantChangeType(value, source, 0, p.vt);
      if (FAILED(converted)) {
        if (arg_err != nullptr && source == arg) *arg_err = position;
        return converted == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
      }
    }
    if (p.by_ref) {
      call.AddPointer(p.vt == VT_VARIANT ? static_cast<void*>(value) : Call::Payload(value));
    } else {
      if (!p.passable) Fail(DISP_E_BADVARTYPE);
      call.AddValue(p.vt, value);
    }
  }

  UniqueVariant returned;
  if (m.has_retval) {
    if (!m.retval_is_pointer) Fail(DISP_E_BADVARTYPE);
    call.AddPointer(m.retval_vt == VT_VARIANT ? static_cast<void*>(returned.get())
                                              : Call::Payload(returned.get()));
  }

  // Whatever error information an earlier failure left must not be taken for this call's.
  SetErrorInfo(0, nullptr);
  const HRESULT status = call.Run(m);
  if (FAILED(status)) {
    if (excep_info == nullptr) return status;
    FillException(status, excep_info);
    return DISP_E_EXCEPTION;
  }
  if (m.has_retval && result != nullptr) {
    // The type is set on the caller's copy: set on ours first, the copy's wide read of what was
    // just written narrow would stall.
    *result = *returned.get();
    if (m.retval_vt != VT_VARIANT) result->vt = m.retval_vt;
    VariantInit(returned.get());
  } else if (m.has_retval && m.retval_vt != VT_VARIANT) {
    returned->vt = m.retval_vt;  // so that it is freed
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
    const std::string member_name = FoldedName(WideView(names[0]));
    const auto named = [&](const DispatchMember& m) {
      return !m.names.empty() && m.names[0] == member_name;
    };
    return WithMember(type_info, named, DISP_E_UNKNOWNNAME, [&](const DispatchMember& found) {
      ids[0] = found.id;
      HRESULT hr = S_OK;
      for (UINT i = 1; i < count; ++i) {
        const std::string name = FoldedName(WideView(names[i]));
        for (size_t p = 1; p < found.names.size(); ++p) {
          if (found.names[p] == name) ids[i] = static_cast<DISPID>(p - 1);
        }
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
      }
      return hr;
    });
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
  return Guard([&] {
    const auto callable = [&](const DispatchMember& m) {
      return m.id == id && CallableWith(m, flags);
    };
    return WithMember(type_info, callable, DISP_E_MEMBERNOTFOUND, [&](const DispatchMember& m) {
      return Invoke(instance, m, params, result, excep_info, arg_err);
    });
  });
}

}  // extern "C"
