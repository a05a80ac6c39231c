// Temporary folders and file helpers for tests.
#include "tests/testing/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vantry::testing {

// Creates a uniquely named folder for each TempDir and removes it with its content on destruction,
// and reads and writes whole files in binary mode.
TempDir::TempDir() {
  // mkdtemp writes the final name into this buffer, so it has to be a modifiable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "vantry-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so they can be removed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  // The iterator above visits what is inside the folder but not the folder itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing brings a write error out here, where it can still be raised; the stream's destructor
  // would drop it.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace vantry::testing
