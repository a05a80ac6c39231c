// The registry's content in memory and its text form (FORMATS.md): keys in file order, each with
// its named values. Part of platform/com (internal); a value type, not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantry::com {

class RegistryData {
 public:
  // Parses the text form; std::nullopt when it is damaged (a line that is neither a comment, a
  // [key] nor a value of an open key, a bad escape or quote).
  static std::optional<RegistryData> Parse(std::string_view text);
  std::string Serialize() const;

  // Key paths: "\"-separated names, compared without regard to ASCII case. Value name "" is the
  // default value. Callers validate paths and names with ValidKey/ValidName first.
  void SetValue(std::string_view key, std::string_view name, std::string_view value);
  void DeleteValue(std::string_view key, std::string_view name);
  // Removes the key and every key below it; false when there was none.
  bool DeleteTree(std::string_view key);
  std::optional<std::string> GetValue(std::string_view key, std::string_view name) const;
  // Names directly below `key` ("" for the top level), first appearance order, no repeats.
  std::vector<std::string> SubKeys(std::string_view key) const;

  static bool ValidKey(std::string_view key);
  static bool ValidName(std::string_view name);

 private:
  struct Key {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;
  };
  Key* Find(std::string_view path);
  const Key* Find(std::string_view path) const;

  std::vector<Key> keys_;
};

}  // namespace vantry::com
