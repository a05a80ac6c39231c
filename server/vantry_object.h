// The COM object of the settings store: one vantry::cVantry behind the dual interface _cVantry2,
// which extends the published _cVantry (vtable and IDispatch, the latter driven by the module's
// type library and knowing the members of both), and ISupportErrorInfo.
// Part of server/. Reference counted; freed by its last Release. Apartment threaded: an instance
// is called on the thread that created it, and owns its store alone.
#pragma once

#include <atomic>

#include "store/cVantry.h"
#include "vantry/vantry.h"

namespace vantry::server {

class VantryObject final : public _cVantry2, public ISupportErrorInfo {
 public:
  // The class's creation function for the hosting helper: a new instance, counted in the module,
  // asked for `riid`. S_OK, or E_NOINTERFACE / E_OUTOFMEMORY / the store's creation failure
  // (with error information) and *ppv null.
  static HRESULT Create(REFIID riid, PVOID* ppv) noexcept;

  VantryObject(const VantryObject&) = delete;
  VantryObject& operator=(const VantryObject&) = delete;

  // IUnknown: IUnknown, IDispatch, _cVantry and _cVantry2 give the dual interface (one vtable);
  // ISupportErrorInfo too.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

  // IDispatch over the type library's description of _cVantry2: one type info (index 0), names
  // and calls through the runtime's generic dispatch. `riid` must be IID_NULL.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid,
                                        ITypeInfo** type_info) noexcept override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) noexcept override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep_info,
                                   UINT* arg_err) noexcept override;

  // _cVantry: the store's three members; contracts in vantry/vantry.h.
  HRESULT STDMETHODCALLTYPE OpenXMLFile(BSTR a_sFilename, VARIANT_BOOL a_bCreate,
                                        VARIANT_BOOL* result) noexcept override;
  HRESULT STDMETHODCALLTYPE GetSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                       BSTR a_sDefault, BSTR* result) noexcept override;
  HRESULT STDMETHODCALLTYPE SaveSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                        BSTR a_sValue) noexcept override;

  // _cVantry2: the added members; contracts in vantry/vantry.h. Each raises through the boundary
  // what the store raises.
  HRESULT STDMETHODCALLTYPE HasSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                       VARIANT_BOOL* result) noexcept override;
  HRESULT STDMETHODCALLTYPE DeleteSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                          VARIANT_BOOL* result) noexcept override;
  HRESULT STDMETHODCALLTYPE GetAllSettings(BSTR a_sAppName, BSTR a_sSection,
                                           VARIANT* result) noexcept override;
  HRESULT STDMETHODCALLTYPE GetSections(BSTR a_sAppName, VARIANT* result) noexcept override;
  HRESULT STDMETHODCALLTYPE GetApplications(VARIANT* result) noexcept override;
  HRESULT STDMETHODCALLTYPE SetSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                       BSTR a_sValue) noexcept override;
  HRESULT STDMETHODCALLTYPE get_AutoSave(VARIANT_BOOL* result) noexcept override;
  HRESULT STDMETHODCALLTYPE put_AutoSave(VARIANT_BOOL a_bAutoSave) noexcept override;
  HRESULT STDMETHODCALLTYPE Save() noexcept override;

  // ISupportErrorInfo: S_OK for _cVantry, _cVantry2 and IDispatch (one interface), else S_FALSE.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) noexcept override;

 private:
  // The object's share of the module's count of live objects. Declared first, so it goes last:
  // once the count falls, the module may be unloaded, and nothing of the object is left to run.
  class ModuleCount {
   public:
    ModuleCount();
    ~ModuleCount();
    ModuleCount(const ModuleCount&) = delete;
    ModuleCount& operator=(const ModuleCount&) = delete;
  };

  VantryObject() = default;  // raises what the store's construction raises
  ~VantryObject();

  // The dual interface's type information, borrowed from the object: looked up at the first
  // call that needs it, then kept while the object lives, so dispatch does not look it up again.
  HRESULT DispatchTypeInfo(ITypeInfo** type_info) noexcept;

  ModuleCount module_count_;
  std::atomic<ULONG> references_{1};
  std::atomic<ITypeInfo*> type_info_{nullptr};
  cVantry store_;
};

}  // namespace vantry::server
