// The registry's text form: parsing, writing and edits. Part of platform/com; pure.
#include "platform/com/registry_file.h"

#include <algorithm>
#include <unordered_set>

#include "platform/runtime/ascii_case.h"

namespace vantry::com {

namespace {

// Turns registry text into an ordered list of keys and back, and edits that list in memory. The
// keys and each key's values sit in vectors that keep file order, while hash maps from case-folded
// names to vector positions make lookups quick. Parsing feeds each line through the same insert
// paths that later edits use, so repeated keys and values collapse there too. Whatever removes or
// adds an entry must keep vector and map in step, because a stale position would reach the wrong
// entry.
constexpr std::string_view kHeader = "; vantry component registry\n";

// The form names are compared in: ASCII letters folded to lower case.
std::string Folded(std::string_view name) { return runtime::AsciiLowered(name); }

// Parse splits at '\n' only, so counting '\r' as blank is what strips the rest of a CRLF line end.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Must agree with Folded: DeleteValue finds a name in the map by its folded form but removes it
// from the vector with this comparison.
bool SameName(std::string_view a, std::string_view b) {
  return runtime::SameIgnoringAsciiCase(a, b);
}

// True when `path` is `key` itself or a key below it.
bool InTree(std::string_view path, std::string_view key) {
  // The separator test keeps siblings apart: for key "App", "App\X" is in the tree, but "Apple" is
  // not, since its character at index 3 is 'l'.
  return SameName(path.substr(0, key.size()), key) &&
         (path.size() == key.size() || path[key.size()] == '\\');
}

bool HasControl(std::string_view text) {
  // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would
  // otherwise be negative and count as controls.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Parse reads line by line and ends a text at the first bare quote, so a line feed, quote or
// backslash must be escaped to survive a round trip.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
}

// Reads a quoted text at the start of `line`, removing it from `line`.
std::optional<std::string> TakeQuoted(std::string_view& line) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::string text;
  for (size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // Leaves what follows the closing quote: from "a"="1" the name a is taken and ="1" remains.
      // On failure `line` is unchanged.
      line.remove_prefix(i + 1);
      return text;
    }
    if (c != '\\') {
      text.push_back(c);
      continue;
    }
    // Steps onto the escaped character, so an escaped quote does not end the text; a backslash at
    // the very end is refused.
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\':
      case '"':
        text.push_back(line[i]);
        break;
      case 'n':
        text.push_back('\n');
        break;
      case 'r':
        text.push_back('\r');
        break;
      case 't':
        text.push_back('\t');
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

bool RegistryData::ValidKey(std::string_view key) {
  if (key.empty() || key.front() == '\\' || key.back() == '\\' || HasControl(key)) return false;
  // Two backslashes in a row would mean an empty name between them.
  return key.find("\\\\") == std::string_view::npos;
}

bool RegistryData::ValidName(std::string_view name) { return !HasControl(name); }

std::optional<RegistryData> RegistryData::Parse(std::string_view text, size_t* bad_line) {
  RegistryData data;
  Key* open = nullptr;
  size_t number = 0;
  // Every refusal below is of line `number`.
  const auto damaged = [&]() -> std::optional<RegistryData> {
    if (bad_line != nullptr) *bad_line = number;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Three characters are the least that hold a name, so "[]" and a lone "[" are refused.
      if (line.size() < 3 || line.back() != ']') return damaged();
      const std::string_view path = line.substr(1, line.size() - 2);
      if (!ValidKey(path)) return damaged();
      // A key that appears again is reopened, and its further values join the earlier ones.
      open = &data.FindOrAdd(path);
      continue;
    }
    if (open == nullptr) return damaged();
    std::string name;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      std::optional<std::string> quoted = TakeQuoted(line);
      // An empty quoted name is refused because the default value is written only as @.
      if (!quoted || quoted->empty() || !ValidName(*quoted)) return damaged();
      name = std::move(*quoted);
    }
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '=') return damaged();
    line = TrimBlanks(line.substr(1));
    std::optional<std::string> value = TakeQuoted(line);
    // Nothing may follow the closing quote, not even a comment.
    if (!value || !line.empty()) return damaged();
    // `open` stays valid: only FindOrAdd adds keys.
    data.SetValue(open->path, name, *value);
  }
  return data;
}

// Comments and blank lines of a parsed text are not stored, so writing it back drops them.
std::string RegistryData::Serialize() const {
  std::string out(kHeader);
  for (const Key& key : keys_) {
    out += '[';
    out += key.path;
    out += "]\n";
    for (const auto& [name, value] : key.values) {
      if (name.empty()) {
        out += '@';
      } else {
        AppendQuoted(out, name);
      }
      out += '=';
      AppendQuoted(out, value);
      out += '\n';
    }
  }
  return out;
}

// The pointer leads into `keys_`, so adding or deleting keys can invalidate it.
RegistryData::Key* RegistryData::Find(std::string_view path) {
  const auto it = index_.find(Folded(path));
  return it == index_.end() ? nullptr : &keys_[it->second];
}

const RegistryData::Key* RegistryData::Find(std::string_view path) const {
  return const_cast<RegistryData*>(this)->Find(path);
}

RegistryData::Key& RegistryData::FindOrAdd(std::string_view path) {
  // The size before the push is the position the new key will take; for a known key it is ignored
  // and the first spelling of the path stays.
  const auto [it, added] = index_.try_emplace(Folded(path), keys_.size());
  if (added) keys_.push_back(Key{std::string(path), {}, {}});
  return keys_[it->second];
}

void RegistryData::Reindex() {
  index_.clear();
  for (size_t i = 0; i < keys_.size(); ++i) index_.emplace(Folded(keys_[i].path), i);
}

void RegistryData::SetValue(std::string_view key, std::string_view name, std::string_view value) {
  Key& entry = FindOrAdd(key);
  const auto [it, added] = entry.value_index.try_emplace(Folded(name), entry.values.size());
  if (added) {
    entry.values.emplace_back(std::string(name), std::string(value));
  } else {
    // An overwritten value keeps its place and the first spelling of its name.
    entry.values[it->second].second.assign(value);
  }
}

void RegistryData::DeleteValue(std::string_view key, std::string_view name) {
  Key* entry = Find(key);
  if (entry == nullptr || entry->value_index.erase(Folded(name)) == 0) return;
  std::erase_if(entry->values, [&](const auto& pair) { return SameName(pair.first, name); });
  // Later values have moved down: with a, b, c at 0, 1, 2, deleting b puts c at 1. The key itself
  // stays, even without values.
  for (size_t i = 0; i < entry->values.size(); ++i) {
    entry->value_index[Folded(entry->values[i].first)] = i;
  }
}

bool RegistryData::DeleteTree(std::string_view key) {
  if (std::erase_if(keys_, [&](const Key& entry) { return InTree(entry.path, key); }) == 0) {
    return false;
  }
  // The erase shifts the surviving keys, so their old positions no longer hold.
  Reindex();
  return true;
}

std::optional<std::string> RegistryData::GetValue(std::string_view key,
                                                  std::string_view name) const {
  const Key* entry = Find(key);
  if (entry == nullptr) return std::nullopt;
  const auto it = entry->value_index.find(Folded(name));
  if (it == entry->value_index.end()) return std::nullopt;
  return entry->values[it->second].second;
}

void RegistryData::MergeUnder(const RegistryData& other) {
  for (const Key& entry : other.keys_) {
    if (Find(entry.path) != nullptr) continue;
    index_.emplace(Folded(entry.path), keys_.size());
    // The copied value index stays right, since its positions refer to the key's own values.
    keys_.push_back(entry);
  }
}

std::vector<std::string> RegistryData::SubKeys(std::string_view key) const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const Key& entry : keys_) {
    std::string_view rest = entry.path;
    if (!key.empty()) {
      if (!InTree(rest, key) || rest.size() == key.size()) continue;
      rest.remove_prefix(key.size() + 1);
    }
    // For key "A", the path "A\B\C" leaves "B\C" and yields "B", even if "A\B" has no entry of its
    // own.
    const std::string_view name = rest.substr(0, rest.find('\\'));
    if (seen.insert(Folded(name)).second) names.emplace_back(name);
  }
  return names;
}

}  // namespace vantry::com
