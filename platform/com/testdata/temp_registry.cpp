// The temporary registry fixture. Test code of platform/com.
#include "platform/com/testdata/temp_registry.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vantry::com::testing {

// Gives each test a private folder and points the two registry variables into it; TearDown unsets
// them before it deletes the folder.
void TempRegistry::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantry-com-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
  // afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  registry_ = folder_ + "/registry";
  system_registry_ = folder_ + "/system-registry";
  ::setenv("COM_REGISTRY", registry_.c_str(), 1);
  ::setenv("COM_SYSTEM_REGISTRY", system_registry_.c_str(), 1);
}

void TempRegistry::TearDown() {
  ::unsetenv("COM_REGISTRY");
  ::unsetenv("COM_SYSTEM_REGISTRY");
  // Receives a removal failure that remove_all would otherwise throw.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string TempRegistry::RegistryText() const {
  std::ifstream file(registry_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace vantry::com::testing
