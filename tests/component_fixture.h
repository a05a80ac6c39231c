// Test fixture for tests that load the component as clients do: each test gets a registry file
// of its own (COM_REGISTRY in a fresh temporary folder) and helpers that call a module's entry
// points directly. Test code only; single-threaded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/testing/temp_dir.h"
#include "vantry/com.h"

namespace vantry::testing {

// The two deliverables as built.
inline const std::string kVantryModule = VANTRY_MODULE;
inline const std::string kVantryBaseModule = VANTRY_BASE_MODULE;

// Each test its own registry: COM_REGISTRY names a file in the test's temporary folder.
class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest();
  ~ComponentTest() override;

  TempDir dir_;
  std::string registry_;
};

// Loads `module` (kept loaded for the process, as the runtime keeps it) and returns its entry
// point `name`; fails the test when it is missing.
void* ModuleEntry(const std::string& module, const char* name);

// The status of the module's DllRegisterServer / DllUnregisterServer / DllCanUnloadNow.
HRESULT RegisterModule(const std::string& module);
HRESULT UnregisterModule(const std::string& module);
HRESULT ModuleCanUnloadNow(const std::string& module);

// The registry value (null name: the key's default value), or "<missing>" when it is absent.
std::string RegistryValue(const std::string& key, const char* name = nullptr);

}  // namespace vantry::testing
