// Test helpers: a real temporary folder removed at the end of the test, and whole-file reads and
// writes. Used by tests of every layer; never by product code.
#pragma once

#include <filesystem>
#include <string>

namespace vantry::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as text.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The whole content of the file at `path`; raises std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the file at `path` with `content`; raises std::runtime_error on failure.
void WriteFile(const std::string& path, const std::string& content);

}  // namespace vantry::testing
