// The registry's text form: parsing, writing and edits. Part of platform/com; pure.
#include "platform/com/registry_file.h"

#include <algorithm>

namespace vantry::com {

namespace {

constexpr std::string_view kHeader = "; vantry component registry\n";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

// True when `path` is `key` itself or a key below it.
bool InTree(std::string_view path, std::string_view key) {
  return SameName(path.substr(0, key.size()), key) &&
         (path.size() == key.size() || path[key.size()] == '\\');
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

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
      line.remove_prefix(i + 1);
      return text;
    }
    if (c != '\\') {
      text.push_back(c);
      continue;
    }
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
  return key.find("\\\\") == std::string_view::npos;
}

bool RegistryData::ValidName(std::string_view name) { return !HasControl(name); }

std::optional<RegistryData> RegistryData::Parse(std::string_view text) {
  RegistryData data;
  Key* open = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.size() < 3 || line.back() != ']') return std::nullopt;
      const std::string_view path = line.substr(1, line.size() - 2);
      if (!ValidKey(path)) return std::nullopt;
      open = data.Find(path);
      if (open == nullptr) open = &data.keys_.emplace_back(Key{std::string(path), {}});
      continue;
    }
    if (open == nullptr) return std::nullopt;
    std::string name;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      std::optional<std::string> quoted = TakeQuoted(line);
      if (!quoted || quoted->empty() || !ValidName(*quoted)) return std::nullopt;
      name = std::move(*quoted);
    }
    if (line.empty() || line.front() != '=') return std::nullopt;
    line.remove_prefix(1);
    std::optional<std::string> value = TakeQuoted(line);
    if (!value || !line.empty()) return std::nullopt;
    const std::string path = open->path;
    data.SetValue(path, name, *value);
    open = data.Find(path);
  }
  return data;
}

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

RegistryData::Key* RegistryData::Find(std::string_view path) {
  auto it = std::find_if(keys_.begin(), keys_.end(),
                         [&](const Key& key) { return SameName(key.path, path); });
  return it == keys_.end() ? nullptr : &*it;
}

const RegistryData::Key* RegistryData::Find(std::string_view path) const {
  return const_cast<RegistryData*>(this)->Find(path);
}

void RegistryData::SetValue(std::string_view key, std::string_view name, std::string_view value) {
  Key* entry = Find(key);
  if (entry == nullptr) entry = &keys_.emplace_back(Key{std::string(key), {}});
  for (auto& [existing, text] : entry->values) {
    if (SameName(existing, name)) {
      text.assign(value);
      return;
    }
  }
  entry->values.emplace_back(std::string(name), std::string(value));
}

void RegistryData::DeleteValue(std::string_view key, std::string_view name) {
  Key* entry = Find(key);
  if (entry == nullptr) return;
  std::erase_if(entry->values, [&](const auto& pair) { return SameName(pair.first, name); });
}

bool RegistryData::DeleteTree(std::string_view key) {
  return std::erase_if(keys_, [&](const Key& entry) { return InTree(entry.path, key); }) > 0;
}

std::optional<std::string> RegistryData::GetValue(std::string_view key,
                                                  std::string_view name) const {
  const Key* entry = Find(key);
  if (entry == nullptr) return std::nullopt;
  for (const auto& [existing, value] : entry->values) {
    if (SameName(existing, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RegistryData::SubKeys(std::string_view key) const {
  std::vector<std::string> names;
  for (const Key& entry : keys_) {
    std::string_view rest = entry.path;
    if (!key.empty()) {
      if (!InTree(rest, key) || rest.size() == key.size()) continue;
      rest.remove_prefix(key.size() + 1);
    }
    const std::string_view name = rest.substr(0, rest.find('\\'));
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& seen) { return SameName(seen, name); })) {
      names.emplace_back(name);
    }
  }
  return names;
}

}  // namespace vantry::com
