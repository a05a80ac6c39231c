// Test-only helpers: a real temporary folder removed after the test, and whole-file reads and
// writes. Part of platform/xml's tests; not thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace vantry::xml::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the folder, as text.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The whole content of the file at `path`; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);
// Creates or replaces the file at `path` with `bytes`.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace vantry::xml::testing
