// The names of the files a save keeps beside its target, shared by both builds.
#include "platform/fs/save_names.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace vantry::fs {
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kHashDigits = 16;

// FNV-1a: stable across processes, builds and platforms, which a stale check of another
// program's temporary files needs; it only tells long names apart, so it need not resist
// chosen names.
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string TemporaryPrefix(std::string_view name) {
  if (name.size() <= kLongestWholeName) return "." + std::string(name) + ".";
  std::size_t keep = kLongestWholeName - kHashDigits - 1;
  // Cut between characters, so a UTF-8 name keeps a prefix that reads as text.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  char hash[kHashDigits + 1];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, NameHash(name));
  return "." + std::string(name.substr(0, keep)) + "~" + hash + ".";
}

bool IsTemporaryOf(std::string_view entry, std::string_view name) {
  const std::string prefix = TemporaryPrefix(name);
  if (!entry.starts_with(prefix) || entry.size() < prefix.size() + kSuffix.size() ||
      !entry.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view numbers =
      entry.substr(prefix.size(), entry.size() - prefix.size() - kSuffix.size());
  const std::size_t dot = numbers.find('.');
  return dot != std::string_view::npos && IsDigits(numbers.substr(0, dot)) &&
         IsDigits(numbers.substr(dot + 1));
}

std::string TemporaryName(std::string_view name, unsigned long long pid,
                          unsigned long long number) {
  return TemporaryPrefix(name) + std::to_string(pid) + "." + std::to_string(number) +
         std::string(kSuffix);
}

std::string JournalName(std::string_view name) { return TemporaryPrefix(name) + "journal"; }

namespace {

// `name` + ".~vantry-" + `what`, or for a long `name` its shortened form + `what`.
std::string KeptEntry(std::string_view name, std::string_view what) {
  if (name.size() <= kLongestWholeName) return std::string(name) + ".~vantry-" + std::string(what);
  return TemporaryPrefix(name) + std::string(what);
}

}  // namespace

std::string AsideEntry(std::string_view name) { return KeptEntry(name, "replacing"); }

std::string IncomingEntry(std::string_view name) { return KeptEntry(name, "incoming"); }

}  // namespace vantry::fs
