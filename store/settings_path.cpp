// Normalised names and settings paths.
#include "store/settings_path.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/runtime/ascii_case.h"
#include "platform/runtime/byte_words.h"
#include "platform/runtime/text.h"
#include "platform/xml/xml_chars.h"

namespace vantry::settings_path {
namespace {

// Calls `part` with each part of `text` between slashes, in order.
template <typename Part>
void ForEachPart(std::string_view text, Part part) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t slash = std::min(text.find('/', start), text.size());
    part(text.substr(start, slash - start));
    start = slash + 1;
  }
}

constexpr std::uint64_t kEachByte = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether no byte of `word` is "/" or past ASCII (NULs are neither).
constexpr bool IsPlainAscii(std::uint64_t word) {
  const std::uint64_t slashes = word ^ (kEachByte * '/');
  return ((word | ((slashes - kEachByte) & ~slashes)) & kHighBits) == 0;
}

// `word` (all ASCII) with its capital letters made small, every byte at once.
constexpr std::uint64_t LowerCaseAscii(std::uint64_t word) {
  const std::uint64_t from_a = word + kEachByte * (0x80 - 'A');
  const std::uint64_t past_z = word + kEachByte * (0x80 - 'Z' - 1);
  return word | (((from_a & ~past_z) & kHighBits) >> 2);
}

}  // namespace

std::string NormalisedName(std::string_view name) {
  return runtime::LowerCase(runtime::TrimSpaces(name));
}

std::string SettingsPath(std::string_view app, std::string_view section, std::string_view key) {
  const std::string_view names[] = {runtime::TrimSpaces(app), runtime::TrimSpaces(section),
                                    runtime::TrimSpaces(key)};
  std::string path;
  path.reserve(3 + names[0].size() + names[1].size() + names[2].size() + 2);
  path += "/*";
  for (std::string_view name : names) {
    path += '/';
    runtime::AppendLowerCase(path, name);
  }
  return path;
}

bool NamesAnElement(std::string_view name) {
  // A loop rather than find_first_not_of, which looks each byte up in the set with memchr.
  for (const char c : name) {
    if (c != ' ' && c != '/') return true;
  }
  return false;
}

bool NamesNoLevel(std::string_view name) {
  return name.find('/') != std::string_view::npos && !NamesAnElement(name);
}

std::string RelativePath(std::string_view settings_path) {
  return std::string(settings_path.substr(settings_path.size() < 3 ? settings_path.size() : 3));
}

// Always inlined: called for every name of every lookup, and the call costs more than its body.
[[gnu::always_inline]] inline void Levels::Add(std::string_view name) {
  if (name.empty()) return;
  if (count_ < short_names_.size()) {
    short_names_[count_] = name;
  } else {
    if (long_names_.empty()) long_names_.assign(short_names_.begin(), short_names_.end());
    long_names_.push_back(name);
  }
  ++count_;
}

Levels::Levels(std::string_view app, std::string_view section, std::string_view key) {
  const std::string_view names[] = {runtime::TrimSpaces(app), runtime::TrimSpaces(section),
                                    runtime::TrimSpaces(key)};
  // Usually all ASCII and short: lower-cased and split in one pass, into the object itself.
  if (names[0].size() + names[1].size() + names[2].size() <= kShortText) {
    char* const text = short_text_.data();
    std::size_t length = 0;
    bool ascii = true;
    for (std::string_view name : names) {
      std::size_t start = length;
      // Eight bytes at a time while they hold neither "/" nor a byte past ASCII.
      std::size_t done = 0;
      while (done < name.size()) {
        const std::size_t count = std::min<std::size_t>(8, name.size() - done);
        std::uint64_t word = runtime::LoadWord(name.data() + done, count);
        if (!IsPlainAscii(word)) break;
        word = LowerCaseAscii(word);
        std::memcpy(text + length, &word, sizeof word);
        length += count;
        done += count;
      }
      for (const char c : name.substr(done)) {
        const auto byte = static_cast<unsigned char>(c);
        ascii = ascii && byte < 0x80;
        if (c == '/') {
          Add(std::string_view(text + start, length - start));
          start = length;
          continue;
        }
        text[length++] = runtime::AsciiLower(c);
      }
      Add(std::string_view(text + start, length - start));
    }
    if (ascii) {
      names_ = long_names_.empty() ? short_names_.data() : long_names_.data();
      return;
    }
    count_ = 0;
    long_names_.clear();
  }
  for (std::string_view name : names) {
    runtime::AppendLowerCase(long_text_, name);
    long_text_ += '/';
  }
  ForEachPart(long_text_, [&](std::string_view part) { Add(part); });
  names_ = long_names_.empty() ? short_names_.data() : long_names_.data();
}

std::string_view InvalidLevel(std::string_view name) {
  std::string_view invalid;
  ForEachPart(name, [&](std::string_view part) {
    if (invalid.empty() && !part.empty() &&
        (part.size() > xml::kMaxNameLength || !xml::IsNcName(part))) {
      invalid = part;
    }
  });
  return invalid;
}

}  // namespace vantry::settings_path
