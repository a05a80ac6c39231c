// The COM object of the settings store: one vantry::cVantry behind the dual interface _cVantry
// (vtable and IDispatch, the latter driven by the module's type library) and ISupportErrorInfo.
// Part of server/. Reference counted; freed by its last Release. Apartment threaded: an instance
// is called on the thread that created it, and owns its store alone.
#pragma once

#include <atomic>

#include "store/cVantry.h"
#include "vantry/vantry.h"

namespace vantry::server {

class VantryObject final : public _cVantry, public ISupportErrorInfo {
 public:
  // The class's creation function for the hosting helper: a new instance, counted in the module,
  // asked for `riid`. S_OK, or E_NOINTERFACE / E_OUTOFMEMORY / the store's creation failure
  // (with error information) and *ppv null.
  static HRESULT Create(REFIID riid, PVOID* ppv) noexcept;

  VantryObject(const VantryObject&) = delete;
  VantryObject& operator=(const VantryObject&) = delete;

  // IUnknown: IUnknown, IDispatch and _cVantry give the dual interface; ISupportErrorInfo too.
  HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
  ULONG AddRef() noexcept override;
  ULONG Release() noexcept override;

  // IDispatch over the type library's description of _cVantry: one type info (index 0), names
  // and calls through the runtime's generic dispatch. `riid` must be IID_NULL.
  HRESULT GetTypeInfoCount(UINT* count) noexcept override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** type_info) noexcept override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                        DISPID* ids) noexcept override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep_info, UINT* arg_err) noexcept override;

  // _cVantry: the store's three members; contracts in vantry/vantry.h.
  HRESULT OpenXMLFile(BSTR a_sFilename, VARIANT_BOOL a_bCreate,
                      VARIANT_BOOL* result) noexcept override;
  HRESULT GetSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sDefault,
                     BSTR* result) noexcept override;
  HRESULT SaveSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                      BSTR a_sValue) noexcept override;

  // ISupportErrorInfo: S_OK for _cVantry (and IDispatch, the same interface), else S_FALSE.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override;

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
  ~VantryObject() = default;

  ModuleCount module_count_;
  std::atomic<ULONG> references_{1};
  cVantry store_;
};

}  // namespace vantry::server
