// Vantry as a client of the component sees it: created by ProgID through CoCreateInstance, then
// called through the _cVantry vtable ("vantry_vtable") or through IDispatch::Invoke by dispatch
// id ("vantry_invoke"), with the UTF-8 to BSTR conversions a client makes. The module is
// registered once per process in the registry file that COM_REGISTRY names.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>

#include "bench/store.h"
#include "server/bstr_text.h"
#include "vantry/client.hpp"
#include "vantry/com.h"
#include "vantry/vantry.h"

namespace vantry::bench {
namespace {

void Check(HRESULT status, const char* what) {
  if (SUCCEEDED(status)) return;
  char text[64];
  std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(status));
  throw std::runtime_error(text);
}

// Registers the module the build made, as an installer would, before the first creation.
void RegisterModuleOnce() {
  static const bool registered = [] {
    void* module = dlopen(VANTRY_BENCH_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(dlerror());
    auto* register_server = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    if (register_server == nullptr) throw std::runtime_error("no DllRegisterServer");
    Check(register_server(), "DllRegisterServer");
    return true;
  }();
  (void)registered;
}

// The BSTRs of one call's texts (at most four), freed when the call is over.
class Bstrs {
 public:
  Bstrs(std::initializer_list<const std::string*> texts) {
    for (const std::string* text : texts)
      items_[size_++] = ComBstrFromUtf8(text->data(), text->size());
  }
  ~Bstrs() {
    for (std::size_t i = 0; i < size_; ++i) SysFreeString(items_[i]);
  }
  Bstrs(const Bstrs&) = delete;
  Bstrs& operator=(const Bstrs&) = delete;
  BSTR operator[](std::size_t i) const { return items_[i]; }
  std::size_t size() const { return size_; }

 private:
  std::array<BSTR, 4> items_{};
  std::size_t size_ = 0;
};

// The value as a C++ client keeps it: the runtime writes its UTF-8 into the client's string.
std::string Utf8Of(BSTR text) { return vantry::ToUtf8(text); }

class ComponentStore : public Store {
 public:
  explicit ComponentStore(bool late_bound) : late_bound_(late_bound) {
    RegisterModuleOnce();
    CLSID clsid{};
    Check(CLSIDFromProgID(u"" VANTRY_PROG_ID, &clsid), "CLSIDFromProgID");
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__cVantry,
                           reinterpret_cast<void**>(&store_)),
          "CoCreateInstance");
  }
  ~ComponentStore() override { store_->Release(); }
  ComponentStore(const ComponentStore&) = delete;
  ComponentStore& operator=(const ComponentStore&) = delete;

  void Open(const std::string& path) override {
    const Bstrs texts{&path};
    if (!late_bound_) {
      VARIANT_BOOL opened = VARIANT_FALSE;
      Check(store_->OpenXMLFile(texts[0], VARIANT_FALSE, &opened), "OpenXMLFile");
      return;
    }
    VARIANT args[2];  // in reverse order: a_bCreate, a_sFilename
    VariantInit(&args[0]);
    V_VT(&args[0]) = VT_BOOL;
    V_BOOL(&args[0]) = VARIANT_FALSE;
    SetText(args[1], texts[0]);
    VARIANT result;
    VariantInit(&result);
    Check(Invoke(DISPID_VANTRY_OPENXMLFILE, args, 2, &result), "Invoke OpenXMLFile");
    VariantClear(&result);
  }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    const Bstrs texts{&name.app, &name.section, &name.key, &fallback};
    if (!late_bound_) {
      BSTR value = nullptr;
      Check(store_->GetSetting(texts[0], texts[1], texts[2], texts[3], &value), "GetSetting");
      std::string result = Utf8Of(value);
      SysFreeString(value);
      return result;
    }
    VARIANT args[4];
    Reversed(texts, args);
    VARIANT value;
    VariantInit(&value);
    Check(Invoke(DISPID_VANTRY_GETSETTING, args, 4, &value), "Invoke GetSetting");
    std::string result = Utf8Of(V_BSTR(&value));
    VariantClear(&value);
    return result;
  }

  void Set(const SettingName& name, const std::string& value) override {
    const Bstrs texts{&name.app, &name.section, &name.key, &value};
    if (!late_bound_) {
      Check(store_->SaveSetting(texts[0], texts[1], texts[2], texts[3]), "SaveSetting");
      return;
    }
    VARIANT args[4];
    Reversed(texts, args);
    Check(Invoke(DISPID_VANTRY_SAVESETTING, args, 4, nullptr), "Invoke SaveSetting");
  }

 private:
  // A VT_BSTR argument that borrows `text` (the Bstrs own it).
  static void SetText(VARIANT& arg, BSTR text) {
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = text;
  }

  // Dispatch takes the arguments last first.
  static void Reversed(const Bstrs& texts, VARIANT* args) {
    for (std::size_t i = 0; i < texts.size(); ++i) SetText(args[texts.size() - 1 - i], texts[i]);
  }

  HRESULT Invoke(DISPID id, VARIANT* args, UINT count, VARIANT* result) {
    DISPPARAMS params{args, nullptr, count, 0};
    EXCEPINFO exception{};
    UINT arg_error = 0;
    const HRESULT status =
        store_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, &exception, &arg_error);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return status;
  }

  bool late_bound_;
  _cVantry* store_ = nullptr;
};

const StoreRegistration kVtable{
    {"vantry_vtable", Format::kXml, false, [] { return std::make_unique<ComponentStore>(false); }}};
const StoreRegistration kInvoke{
    {"vantry_invoke", Format::kXml, false, [] { return std::make_unique<ComponentStore>(true); }}};

// The text conversions a GetSetting by vtable makes beyond the direct call, on both sides, for a
// key that exists: the client's four UTF-8 texts made BSTRs, the three names read back as UTF-8
// by the object's own routines and the default checked (it is read only for a missing key), the
// value made a BSTR by the object and UTF-8 again by the client.
void TimeConversions(benchmark::State& state) {
  const auto names = SampleNames(10'000, 4096, false);
  const std::string fallback = "fallback-value-00000";
  const std::string value = "setting-a3-s7-000012";
  std::size_t i = 0;
  for (auto _ : state) {
    const SettingName& name = names[i++ & 4095];
    const Bstrs texts{&name.app, &name.section, &name.key, &fallback};
    for (std::size_t t = 0; t < 3; ++t) benchmark::DoNotOptimize(server::Utf8FromBstr(texts[t]));
    benchmark::DoNotOptimize(server::IsSoundText(texts[3]));
    BSTR result = server::BstrFromUtf8(value);
    benchmark::DoNotOptimize(Utf8Of(result));
    SysFreeString(result);
  }
}
const auto* const kConversions =
    benchmark::RegisterBenchmark("conversions/vantry_vtable/0", TimeConversions) -> UseRealTime();

}  // namespace
}  // namespace vantry::bench
