// The test object behind _Tester: its members do what tester.idl says, its IDispatch half
// forwards to DispGetIDsOfNames and DispInvoke. Test code of platform/com; one thread at a time.
#include "platform/com/testdata/tester.h"

#include <atomic>
#include <cstring>
#include <string>

namespace vantry::com::testing {

// Implements a reference-counted dual-interface object whose methods can be called directly or by
// DISPID, in which case Invoke hands the type description to DispInvoke. The object holds a
// reference on that description, and a place in the module's object count if there is a module,
// from construction to destruction. Check and Store leave traces of their arguments in plain
// fields, which the free functions at the end read back.
const GUID kTesterLibId = {
    0x6B0E4D1C, 0x2F57, 0x4C1B, {0x9A, 0x43, 0x3E, 0x8F, 0x6A, 0x2D, 0x7B, 0x01}};
const IID kTesterIid = {
    0x6B0E4D1C, 0x2F57, 0x4C1B, {0x9A, 0x43, 0x3E, 0x8F, 0x6A, 0x2D, 0x7B, 0x02}};
const CLSID kTesterClsid = {
    0x6B0E4D1C, 0x2F57, 0x4C1B, {0x9A, 0x43, 0x3E, 0x8F, 0x6A, 0x2D, 0x7B, 0x03}};

namespace {

// Takes the length from the BSTR itself, so embedded null characters survive; a null BSTR counts
// as empty.
std::u16string View(BSTR text) {
  return text == nullptr ? u"" : std::u16string(text, SysStringLen(text));
}

// The converted buffer belongs to this function and is freed once its text has been copied; a null
// buffer gives "".
std::string Narrow(BSTR text) {
  char* utf8 = ComBstrToUtf8(text);
  std::string result = utf8 != nullptr ? utf8 : "";
  CoTaskMemFree(utf8);
  return result;
}

}  // namespace

class Tester final : public ITester, public ISupportErrorInfo {
 public:
  Tester(ITypeInfo* type_info, ComModule* module) : type_info_(type_info), module_(module) {
    type_info_->AddRef();
    if (module_ != nullptr) ComModuleAddObject(module_);
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
        IsEqualGUID(riid, kTesterIid)) {
      *ppv = static_cast<ITester*>(this);
    } else if (IsEqualGUID(riid, IID_ISupportErrorInfo)) {
      *ppv = static_cast<ISupportErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the members are gone after `delete this`.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** type_info) override {
    if (index != 0) return DISP_E_BADINDEX;
    type_info_->AddRef();
    *type_info = type_info_;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // COM reserves this parameter, and callers must pass IID_NULL.
    if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(type_info_, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep_info, UINT* arg_err) override {
    if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // DispInvoke gets an untyped pointer and finds methods by their vtable slot, so it must be
    // given the ITester subobject that the type description describes.
    return DispInvoke(static_cast<ITester*>(this), type_info_, id, flags, params, result,
                      excep_info, arg_err);
  }

  HRESULT Check(BSTR a_sText, VARIANT_BOOL a_bFlag, VARIANT_BOOL* result) override {
    last_text = Narrow(a_sText);
    last_flag = a_bFlag;
    *result = a_bFlag;
    return S_OK;
  }
  HRESULT Join(BSTR a_sFirst, BSTR a_sSecond, BSTR a_sThird, BSTR* result) override {
    const std::u16string joined = View(a_sFirst) + u"|" + View(a_sSecond) + u"|" + View(a_sThird);
    *result = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
    return *result != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Fail(BSTR a_sDescription) override {
    const std::u16string description = View(a_sDescription);
    ComSetErrorInfo(kTesterIid, u"Tester", description.c_str(), u"tester.hlp", 7);
    return kTesterFailure;
  }
  HRESULT Sum(LONG a_lA, DOUBLE a_dB, SHORT a_iC, DOUBLE* result) override {
    *result = a_lA + a_dB + a_iC;
    return S_OK;
  }
  HRESULT Store(VARIANT a_vValue, VARIANT a_vOptional, VARIANT* result) override {
    last_optional_type = a_vOptional.vt;
    VariantInit(result);
    return VariantCopy(result, &a_vValue);
  }

  HRESULT Reverse(SAFEARRAY* a_aItems, SAFEARRAY** result) override {
    LONG lower = 0, upper = -1;
    if (SafeArrayGetDim(a_aItems) != 1 || FAILED(SafeArrayGetLBound(a_aItems, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(a_aItems, 1, &upper))) {
      return E_INVALIDARG;
    }
    SAFEARRAY* reversed =
        SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(upper - lower + 1));
    if (reversed == nullptr) return E_OUTOFMEMORY;
    for (LONG i = lower; i <= upper; ++i) {
      VARIANT item;
      LONG to = upper - i;
      SafeArrayGetElement(a_aItems, &i, &item);
      SafeArrayPutElement(reversed, &to, &item);
      VariantClear(&item);
    }
    *result = reversed;
    return S_OK;
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualGUID(riid, kTesterIid) ? S_OK : S_FALSE;
  }

  std::string last_text;
  VARIANT_BOOL last_flag = 0;
  VARTYPE last_optional_type = VT_EMPTY;

 private:
  // Private, so that the object can be destroyed only through Release.
  ~Tester() {
    type_info_->Release();
    if (module_ != nullptr) ComModuleReleaseObject(module_);
  }

  // Starts at one: that reference belongs to whoever called NewTester.
  std::atomic<ULONG> refs_{1};
  ITypeInfo* type_info_;
  ComModule* module_;
};

Tester* NewTester(ITypeInfo* type_info, ComModule* module) { return new Tester(type_info, module); }
ITester* AsTester(Tester* tester) { return tester; }
std::string LastText(const Tester* tester) { return tester->last_text; }
VARIANT_BOOL LastFlag(const Tester* tester) { return tester->last_flag; }
VARTYPE LastOptionalType(const Tester* tester) { return tester->last_optional_type; }

}  // namespace vantry::com::testing
