// Per-test registry files and direct calls into a module's entry points.
#include "tests/component_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace vantry::testing {

ComponentTest::ComponentTest() : registry_(dir_.File("registry")) {
  setenv("COM_REGISTRY", registry_.c_str(), 1);
}

ComponentTest::~ComponentTest() {
  // Modules whose objects are all gone go at once (no thread of the test is still leaving one), so
  // the next test starts as a fresh client would.
  CoFreeUnusedLibrariesEx(0, 0);
  unsetenv("COM_REGISTRY");
}

void* ModuleEntry(const std::string& module, const char* name) {
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  if (handle == nullptr) return nullptr;
  void* entry = dlsym(handle, name);
  EXPECT_NE(entry, nullptr) << name;
  return entry;
}

namespace {

HRESULT CallNoArguments(const std::string& module, const char* name) {
  using EntryPoint = HRESULT (*)();
  void* entry = ModuleEntry(module, name);
  return entry == nullptr ? E_FAIL : reinterpret_cast<EntryPoint>(entry)();
}

}  // namespace

HRESULT RegisterModule(const std::string& module) {
  return CallNoArguments(module, "DllRegisterServer");
}

HRESULT UnregisterModule(const std::string& module) {
  return CallNoArguments(module, "DllUnregisterServer");
}

HRESULT ModuleCanUnloadNow(const std::string& module) {
  return CallNoArguments(module, "DllCanUnloadNow");
}

std::string RegistryValue(const std::string& key, const char* name) {
  char* value = nullptr;
  if (FAILED(ComRegGetValue(key.c_str(), name, &value))) return "<missing>";
  std::string result(value);
  CoTaskMemFree(value);
  return result;
}

}  // namespace vantry::testing
