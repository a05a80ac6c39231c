// A test fixture with registries of its own: a fresh temporary folder, COM_REGISTRY pointing at
// "registry" and COM_SYSTEM_REGISTRY at "system-registry" (not created) inside it for the test's
// duration, the folder removed afterwards. Test code of
// platform/com; one per test process at a time (it sets the environment).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vantry::com::testing {

class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The folder and the registry file of this test.
  const std::string& folder() const { return folder_; }
  const std::string& registry() const { return registry_; }
  const std::string& system_registry() const { return system_registry_; }
  // The registry file's text ("" when it does not exist).
  std::string RegistryText() const;

 private:
  std::string folder_;
  std::string registry_;
  std::string system_registry_;
};

}  // namespace vantry::com::testing
