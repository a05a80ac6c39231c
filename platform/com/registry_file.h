// The registry's content in memory and its text form (FORMATS.md): keys in file order, each with
// its named values. Part of platform/com (internal); a value type, not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantry::com {

class RegistryData {
 public:
  // Parses the text form; std::nullopt when it is damaged (a line that is neither a comment, a
  // [key] nor a value of an open key, a bad escape or quote). Line ends may be LF or CRLF; blanks
  // around a line and around its "=" are ignored. Linear in the text's size. On failure
  // `*bad_line` (when given) is the 1-based number of the first damaged line.
  static std::optional<RegistryData> Parse(std::string_view text, size_t* bad_line = nullptr);
  std::string Serialize() const;

  // Key paths: "\"-separated names, compared without regard to ASCII case. Value name "" is the
  // default value. Callers validate paths and names with ValidKey/ValidName first.
  void SetValue(std::string_view key, std::string_view name, std::string_view value);
  void DeleteValue(std::string_view key, std::string_view name);
  // Removes the key and every key below it; false when there was none.
  bool DeleteTree(std::string_view key);
  std::optional<std::string> GetValue(std::string_view key, std::string_view name) const;
  // Whether the key itself is present (with or without values).
  bool HasKey(std::string_view key) const { return Find(key) != nullptr; }
  // Names directly below `key` ("" for the top level), first appearance order, no repeats.
  std::vector<std::string> SubKeys(std::string_view key) const;
  // Adds the keys of `other` that this one lacks (a key this one has keeps its own values), so
  // `this` takes precedence, as per-user classes take precedence over machine-wide ones.
  void MergeUnder(const RegistryData& other);

  static bool ValidKey(std::string_view key);
  static bool ValidName(std::string_view name);

 private:
  struct Key {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;
    std::unordered_map<std::string, size_t> value_index;  // folded name -> place in `values`
  };
  Key* Find(std::string_view path);
  const Key* Find(std::string_view path) const;
  Key& FindOrAdd(std::string_view path);
  void Reindex();

  std::vector<Key> keys_;
  std::unordered_map<std::string, size_t> index_;  // folded path -> place in `keys_`
};

}  // namespace vantry::com
