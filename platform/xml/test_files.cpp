// Temporary folders and file helpers for the tests.
#include "platform/xml/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace vantry::xml::testing {

TempFolder::TempFolder() {
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
  // and `path_` is set only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "vantry-xml-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Folders made read-only by a test must be writable again to be emptied.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    if (entry.is_directory(ignored)) {
      // The iterator enters a folder only when it advances, so the rights added here are in place
      // before its entries are read.
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Not fatal, as ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failure returns from this helper only; the calling test goes on.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace vantry::xml::testing
