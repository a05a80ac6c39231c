// Fuzz target: late-bound calls with any dispatch id, flags, argument count, types and names end
// in a status, never a crash, and leave nothing behind: every object is released (the module may
// unload after each input) and every text freed (the leak checker runs at exit). Input: up to
// three Invoke calls on a fresh instance.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/scratch.h"
#include "vantry/com.h"
#include "vantry/vantry.h"

namespace {

using vantry::fuzz::Broken;

using EntryPoint = HRESULT (*)();

// The module as a client loads it: registered in a registry file of this process, created by
// its programmatic identifier. Relative file names resolve in the scratch folder, so no call can
// write outside it.
struct Component {
  EntryPoint can_unload_now = nullptr;
  CLSID clsid{};

  Component() {
    const std::string folder = vantry::fuzz::ScratchFile("");
    if (::chdir(folder.c_str()) != 0) Broken("cannot enter the scratch folder");
    setenv("COM_REGISTRY", vantry::fuzz::ScratchFile("registry").c_str(), 1);
    void* module = dlopen(VANTRY_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) Broken(std::string("cannot load the module: ") + dlerror());
    const auto register_server = reinterpret_cast<EntryPoint>(dlsym(module, "DllRegisterServer"));
    can_unload_now = reinterpret_cast<EntryPoint>(dlsym(module, "DllCanUnloadNow"));
    if (register_server == nullptr || can_unload_now == nullptr || register_server() != S_OK) {
      Broken("cannot register the module");
    }
    if (CLSIDFromProgID(u"Vantry.cVantry", &clsid) != S_OK) Broken("no Vantry.cVantry");
  }
};

const DISPID kDispIds[] = {DISPID_VANTRY_OPENXMLFILE,
                           DISPID_VANTRY_GETSETTING,
                           DISPID_VANTRY_SAVESETTING,
                           0,
                           -1,
                           DISPID_PROPERTYPUT,
                           0x60030003,
                           0x60020000};
const WORD kFlags[] = {
    DISPATCH_METHOD,      DISPATCH_PROPERTYGET,    DISPATCH_METHOD | DISPATCH_PROPERTYGET,
    DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF, 0};
const char* const kTexts[] = {
    "settings.xml", "missing/settings.xml",     "",         " MyApp ", "Window", "left", "a/b",
    "x & <y> ]]>",  "\xC3\xA9\xF0\x9F\x98\x80", "\xFF\xFE", ".",       "a[1]",   "*"};

// The arguments of one call and what they own.
struct Arguments {
  std::vector<VARIANT> args;
  std::vector<DISPID> names;
  std::array<BSTR, 8> by_ref_texts{};
  std::array<VARIANT, 8> by_ref_variants{};
  std::array<LONG, 8> by_ref_longs{};

  ~Arguments() {
    for (VARIANT& arg : args) {
      if (!V_ISBYREF(&arg)) VariantClear(&arg);
    }
    for (BSTR text : by_ref_texts) SysFreeString(text);
    for (VARIANT& variant : by_ref_variants) VariantClear(&variant);
  }
};

// A text from the table, or any UTF-16 code units, unpaired surrogates included.
BSTR Text(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) {
    const std::string text = input.PickValueInArray(kTexts);
    return ComBstrFromUtf8(text.data(), text.size());
  }
  std::u16string text(input.ConsumeIntegralInRange<std::size_t>(0, 32), u'\0');
  for (char16_t& unit : text) {
    unit = input.ConsumeIntegral<char16_t>();
    if (unit == u'/') unit = u'_';  // no way out of the scratch folder
  }
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void FillArgument(FuzzedDataProvider& input, std::size_t index, Arguments* call) {
  VARIANT& arg = call->args[index];
  VariantInit(&arg);
  switch (input.ConsumeIntegralInRange(0, 12)) {
    case 0:
      break;  // VT_EMPTY
    case 1:
      arg.vt = VT_NULL;
      break;
    case 2:
      arg.vt = VT_I2;
      arg.iVal = input.ConsumeIntegral<SHORT>();
      break;
    case 3:
      arg.vt = VT_I4;
      arg.lVal = input.ConsumeIntegral<LONG>();
      break;
    case 4:
      arg.vt = VT_R8;
      arg.dblVal = input.ConsumeFloatingPoint<double>();
      break;
    case 5:
      arg.vt = VT_BOOL;
      arg.boolVal = input.ConsumeIntegral<VARIANT_BOOL>();
      break;
    case 6:
    case 7:
      arg.vt = VT_BSTR;
      arg.bstrVal = Text(input);
      break;
    case 8:
      arg.vt = VT_ERROR;
      arg.scode = input.ConsumeBool() ? DISP_E_PARAMNOTFOUND : input.ConsumeIntegral<SCODE>();
      break;
    case 9:
      arg.vt = VT_BYREF | VT_BSTR;
      call->by_ref_texts[index] = Text(input);
      arg.pbstrVal = &call->by_ref_texts[index];
      break;
    case 10:
      arg.vt = VT_BYREF | VT_VARIANT;
      VariantInit(&call->by_ref_variants[index]);
      call->by_ref_variants[index].vt = VT_BSTR;
      call->by_ref_variants[index].bstrVal = Text(input);
      arg.pvarVal = &call->by_ref_variants[index];
      break;
    case 11:
      arg.vt = VT_BYREF | VT_I4;
      call->by_ref_longs[index] = input.ConsumeIntegral<LONG>();
      arg.plVal = &call->by_ref_longs[index];
      break;
    default:
      // Any other type with an empty value: null interfaces, unknown types, arrays are refused.
      arg.vt = static_cast<VARTYPE>(input.ConsumeIntegral<VARTYPE>() & ~VT_BYREF);
      arg.llVal = 0;
      break;
  }
}

void InvokeOnce(FuzzedDataProvider& input, IDispatch* dispatch) {
  const DISPID id =
      input.ConsumeBool() ? input.PickValueInArray(kDispIds) : input.ConsumeIntegral<DISPID>();
  const WORD flags =
      input.ConsumeBool() ? input.PickValueInArray(kFlags) : input.ConsumeIntegral<WORD>();
  Arguments call;
  call.args.resize(input.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (std::size_t i = 0; i < call.args.size(); ++i) FillArgument(input, i, &call);
  call.names.resize(input.ConsumeIntegralInRange<std::size_t>(0, call.args.size()));
  for (DISPID& name : call.names) {
    name = input.ConsumeBool() ? input.ConsumeIntegralInRange<DISPID>(-1, 4)
                               : input.ConsumeIntegral<DISPID>();
  }
  DISPPARAMS params{call.args.data(), call.names.empty() ? nullptr : call.names.data(),
                    static_cast<UINT>(call.args.size()), static_cast<UINT>(call.names.size())};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep_info{};
  UINT arg_err = 0xFFFFFFFF;
  const bool want_result = input.ConsumeBool(), want_excep = input.ConsumeBool();
  const HRESULT status =
      dispatch->Invoke(id, IID_NULL, 0, flags, &params, want_result ? &result : nullptr,
                       want_excep ? &excep_info : nullptr, &arg_err);
  if ((status == DISP_E_TYPEMISMATCH || status == DISP_E_PARAMNOTFOUND) &&
      arg_err >= params.cArgs) {
    Broken("Invoke names argument " + std::to_string(arg_err) + " of " +
           std::to_string(params.cArgs));
  }
  VariantClear(&result);
  SysFreeString(excep_info.bstrSource);
  SysFreeString(excep_info.bstrDescription);
  SysFreeString(excep_info.bstrHelpFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Component component;
  FuzzedDataProvider input(data, size);
  IDispatch* dispatch = nullptr;
  if (CoCreateInstance(component.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                       reinterpret_cast<void**>(&dispatch)) != S_OK) {
    Broken("cannot create the instance");
  }
  for (int call = 0; call < 3 && input.remaining_bytes() > 0; ++call) InvokeOnce(input, dispatch);
  if (dispatch->Release() != 0) Broken("the instance outlives its last reference");
  if (component.can_unload_now() != S_OK) Broken("an object of the module is still alive");
  return 0;
}
