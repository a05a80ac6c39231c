// A small in-process server for the creation tests: the class Tester behind the four entry
// points, each forwarding to the hosting helper. Test code of platform/com, built as a module
// with tester.tlb embedded as resource TYPELIB 1 0.
#include "platform/com/testdata/tester.h"

namespace {

using vantry::com::testing::kTesterClsid;
using vantry::com::testing::kTesterIid;

HRESULT CreateTester(REFIID riid, PVOID* ppv);

const ComClassInfo kClasses[] = {
    {&kTesterClsid, "Tester", "TesterLib.Tester", "Apartment", &CreateTester}};
ComModule g_module = {kClasses, 1, TRUE, 0, 0};

HRESULT CreateTester(REFIID riid, PVOID* ppv) {
  ITypeInfo* type_info = nullptr;
  HRESULT hr = ComModuleGetTypeInfo(&g_module, kTesterIid, &type_info);
  if (FAILED(hr)) return hr;
  vantry::com::testing::Tester* tester = vantry::com::testing::NewTester(type_info, &g_module);
  type_info->Release();
  vantry::com::testing::ITester* object = vantry::com::testing::AsTester(tester);
  hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return ComRegisterServer(&g_module);
}
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return ComUnregisterServer(&g_module);
}
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                 PVOID* ppv) {
  return ComGetClassObject(&g_module, clsid, riid, ppv);
}
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return ComCanUnloadNow(&g_module);
}
}
