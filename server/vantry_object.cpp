// Every member runs through Guarded (boundary.h): the store's GetSetting and SaveSetting never
// raise, so of _cVantry's members only OpenXMLFile and allocation failures reach the filter;
// _cVantry2's members pass on whatever the store raises. Errors are recorded for the interface a
// member was declared in.
#include "server/vantry_object.h"

#include "platform/runtime/raised_error.h"
#include "server/boundary.h"
#include "server/bstr_text.h"
#include "server/server_module.h"
#include "server/setting_arrays.h"
#include "vantry/com_api.h"

namespace vantry::server {
namespace {

bool IsDualInterface(REFIID riid) {
  return IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
         IsEqualGUID(riid, IID__cVantry) || IsEqualGUID(riid, IID__cVantry2);
}

// The runtime reads the module's type library once per process and keeps it; this only adds a
// reference. _cVantry2's description covers _cVantry's members through its base.
HRESULT DualTypeInfo(ITypeInfo** type_info) {
  return ComModuleGetTypeInfo(&ServerModule(), IID__cVantry2, type_info);
}

// The members late-bound callers may reach: the component's own. The type library describes
// IUnknown's and IDispatch's too (the platform's reader lists them for a dual, and finds them
// through the base); reaching Release by Invoke would upset the object's count.
bool IsOwnMember(DISPID id) { return id >= DISPID_VANTRY_OPENXMLFILE && id <= DISPID_VANTRY_SAVE; }

VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// A member of _cVantry2 answering yes or no: what `ask` returns, in *result (false on failure).
template <class Ask>
HRESULT Answer(VARIANT_BOOL* result, Ask&& ask) noexcept {
  return Guarded(IID__cVantry2, [&] {
    if (result == nullptr) return E_POINTER;
    *result = VARIANT_FALSE;
    *result = Bool(ask());
    return S_OK;
  });
}

// A listing member of _cVantry2: `fill` puts the listing into *result, which starts VT_EMPTY
// (as an [out] VARIANT arrives uninitialised) and stays so on failure.
template <class Fill>
HRESULT Listing(VARIANT* result, Fill&& fill) noexcept {
  return Guarded(IID__cVantry2, [&] {
    if (result == nullptr) return E_POINTER;
    VariantInit(result);
    fill();
    return S_OK;
  });
}

}  // namespace

VantryObject::ModuleCount::ModuleCount() { ComModuleAddObject(&ServerModule()); }

VantryObject::ModuleCount::~ModuleCount() { ComModuleReleaseObject(&ServerModule()); }

HRESULT VantryObject::Create(REFIID riid, PVOID* ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return Guarded(IID__cVantry, [&] {
    VantryObject* object = new VantryObject();
    const HRESULT status = object->QueryInterface(riid, ppv);
    object->Release();  // the caller's reference, if any, keeps it alive
    return status;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::QueryInterface(REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  if (IsDualInterface(riid)) {
    *ppv = static_cast<_cVantry2*>(this);
  } else if (IsEqualGUID(riid, IID_ISupportErrorInfo)) {
    *ppv = static_cast<ISupportErrorInfo*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

VantryObject::~VantryObject() {
  if (ITypeInfo* held = type_info_.load()) held->Release();
}

HRESULT VantryObject::DispatchTypeInfo(ITypeInfo** type_info) noexcept {
  *type_info = type_info_.load(std::memory_order_acquire);
  if (*type_info != nullptr) return S_OK;
  ITypeInfo* fresh = nullptr;
  const HRESULT status = DualTypeInfo(&fresh);
  if (FAILED(status)) return status;
  ITypeInfo* expected = nullptr;
  // Two threads may look it up at once: the first to store it wins, the other drops its own.
  if (!type_info_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    fresh->Release();
    fresh = expected;
  }
  *type_info = fresh;
  return S_OK;
}

ULONG STDMETHODCALLTYPE VantryObject::AddRef() noexcept { return ++references_; }

ULONG STDMETHODCALLTYPE VantryObject::Release() noexcept {
  const ULONG remaining = --references_;
  if (remaining == 0) delete this;
  return remaining;
}

HRESULT STDMETHODCALLTYPE VantryObject::GetTypeInfoCount(UINT* count) noexcept {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE VantryObject::GetTypeInfo(UINT index, LCID /*lcid*/,
                                                    ITypeInfo** type_info) noexcept {
  return Guarded(IID__cVantry, [&] {
    if (type_info == nullptr) return E_POINTER;
    *type_info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return DualTypeInfo(type_info);
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                      LCID /*lcid*/, DISPID* ids) noexcept {
  return Guarded(IID__cVantry, [&] {
    if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* type_info = nullptr;
    const HRESULT status = DispatchTypeInfo(&type_info);
    if (FAILED(status)) return status;
    const HRESULT found = DispGetIDsOfNames(type_info, names, count, ids);
    if (count > 0 && ids != nullptr && ids[0] != DISPID_UNKNOWN && !IsOwnMember(ids[0])) {
      for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    return found;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::Invoke(DISPID id, REFIID riid, LCID /*lcid*/, WORD flags,
                                               DISPPARAMS* params, VARIANT* result,
                                               EXCEPINFO* excep_info, UINT* arg_err) noexcept {
  // Not through Guarded: a failing member has set the error information that DispInvoke turns
  // into the EXCEPINFO, and DispInvoke's own status must not clear it.
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!IsOwnMember(id)) return DISP_E_MEMBERNOTFOUND;
  ITypeInfo* type_info = nullptr;
  const HRESULT status = DispatchTypeInfo(&type_info);
  if (FAILED(status)) return status;
  return DispInvoke(static_cast<_cVantry2*>(this), type_info, id, flags, params, result, excep_info,
                    arg_err);
}

HRESULT STDMETHODCALLTYPE VantryObject::OpenXMLFile(BSTR a_sFilename, VARIANT_BOOL a_bCreate,
                                                    VARIANT_BOOL* result) noexcept {
  return Guarded(IID__cVantry, [&] {
    if (result == nullptr) return E_POINTER;
    *result = VARIANT_FALSE;
    std::string filename;
    try {
      filename = ArgumentText(a_sFilename, "OpenXMLFile", "a_sFilename");
    } catch (const runtime::RaisedError&) {
      // A refused name fails the open like any other failure, so the instance is Closed after
      // it: no later write may go to the file it had open. The store closes on a name that
      // names no file.
      try {
        store_.OpenXMLFile("", false);
      } catch (const runtime::RaisedError&) {
        // the file-not-found that closed it; the caller hears of the refused name instead
      }
      throw;
    }
    const bool open = store_.OpenXMLFile(filename, a_bCreate != VARIANT_FALSE);
    *result = open ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::GetSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                                   BSTR a_sDefault, BSTR* result) noexcept {
  return Guarded(IID__cVantry, [&] {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    const auto app = Utf8FromBstr(a_sAppName), section = Utf8FromBstr(a_sSection);
    const auto key = Utf8FromBstr(a_sKey);
    // Names or a default that are not sound text find nothing, as any other failed lookup.
    if (!app || !section || !key || !IsSoundText(a_sDefault)) {
      *result = BstrFromUtf8("");
      return S_OK;
    }
    // The default is read only for a missing key, and then handed back as the caller's units:
    // the same text as its UTF-8 form would give, without the round trip.
    const std::optional<std::string> value = store_.FindSetting(*app, *section, *key);
    *result = value ? BstrFromUtf8(*value) : CopyBstr(a_sDefault);
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::SaveSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                                    BSTR a_sValue) noexcept {
  return Guarded(IID__cVantry, [&] {
    const auto app = Utf8FromBstr(a_sAppName), section = Utf8FromBstr(a_sSection);
    const auto key = Utf8FromBstr(a_sKey), value = Utf8FromBstr(a_sValue);
    // Text that is not sound is never stored, not even repaired; like any failed write of
    // SaveSetting's, that is no failure at the boundary.
    if (app && section && key && value) store_.SaveSetting(*app, *section, *key, *value);
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::HasSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                                   VARIANT_BOOL* result) noexcept {
  return Answer(result, [&] {
    return store_.HasSetting(ArgumentText(a_sAppName, "HasSetting", "a_sAppName"),
                             ArgumentText(a_sSection, "HasSetting", "a_sSection"),
                             ArgumentText(a_sKey, "HasSetting", "a_sKey"));
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::DeleteSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                                      VARIANT_BOOL* result) noexcept {
  return Answer(result, [&] {
    return store_.DeleteSetting(ArgumentText(a_sAppName, "DeleteSetting", "a_sAppName"),
                                ArgumentText(a_sSection, "DeleteSetting", "a_sSection"),
                                ArgumentText(a_sKey, "DeleteSetting", "a_sKey"));
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::GetAllSettings(BSTR a_sAppName, BSTR a_sSection,
                                                       VARIANT* result) noexcept {
  return Listing(result, [&] {
    PairsToVariant(store_.GetAllSettings(ArgumentText(a_sAppName, "GetAllSettings", "a_sAppName"),
                                         ArgumentText(a_sSection, "GetAllSettings", "a_sSection")),
                   result);
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::GetSections(BSTR a_sAppName, VARIANT* result) noexcept {
  return Listing(result, [&] {
    NamesToVariant(store_.GetSections(ArgumentText(a_sAppName, "GetSections", "a_sAppName")),
                   result);
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::GetApplications(VARIANT* result) noexcept {
  return Listing(result, [&] { NamesToVariant(store_.GetApplications(), result); });
}

HRESULT STDMETHODCALLTYPE VantryObject::SetSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                                   BSTR a_sValue) noexcept {
  return Guarded(IID__cVantry2, [&] {
    store_.SetSetting(ArgumentText(a_sAppName, "SetSetting", "a_sAppName"),
                      ArgumentText(a_sSection, "SetSetting", "a_sSection"),
                      ArgumentText(a_sKey, "SetSetting", "a_sKey"),
                      ArgumentText(a_sValue, "SetSetting", "a_sValue"));
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::get_AutoSave(VARIANT_BOOL* result) noexcept {
  return Guarded(IID__cVantry2, [&] {
    if (result == nullptr) return E_POINTER;
    *result = Bool(store_.AutoSave());
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::put_AutoSave(VARIANT_BOOL a_bAutoSave) noexcept {
  return Guarded(IID__cVantry2, [&] {
    store_.SetAutoSave(a_bAutoSave != VARIANT_FALSE);
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::Save() noexcept {
  return Guarded(IID__cVantry2, [&] {
    store_.Save();
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE VantryObject::InterfaceSupportsErrorInfo(REFIID riid) noexcept {
  return IsEqualGUID(riid, IID__cVantry) || IsEqualGUID(riid, IID__cVantry2) ||
                 IsEqualGUID(riid, IID_IDispatch)
             ? S_OK
             : S_FALSE;
}

}  // namespace vantry::server
