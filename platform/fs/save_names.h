// The names a save gives the files it keeps beside its target (temporary copies, the rollback
// journal, the old file set aside), the same on every platform so each build finds the others'
// files: long target names are shortened and carry a hash, so every name fits in 255 bytes.
// Part of platform/fs (the atomic save), compiled into both builds; no state, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantry::fs {

// The characters that end a path's folder part: "/" on Linux; "\\" and "/" on Windows.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// Where the name of the file `path` names begins: after the last separator, 0 when there is
// none.
inline std::size_t NameStart(std::string_view path) {
  return path.find_last_of(kPathSeparators) + 1;  // npos + 1 is 0
}

// The longest target name whose temporary files carry it whole; longer names are shortened and
// carry a hash of the whole name instead, so every temporary name fits in NAME_MAX (255 bytes).
inline constexpr std::size_t kLongestWholeName = 200;

// The part of every temporary file name of the target `name` (a name within its folder) before
// the writer's numbers: "." + `name` + ".", with a long `name` cut to a shorter prefix and a hash
// of it.
std::string TemporaryPrefix(std::string_view name);

// True when `entry` has the exact shape of a temporary file name of the target `name`:
// TemporaryPrefix(name) + PID + "." + NUMBER + ".tmp", both of decimal digits.
bool IsTemporaryOf(std::string_view entry, std::string_view name);

// The name of a temporary file of the target `name` written by process `pid` under the random
// `number`: of the shape IsTemporaryOf accepts.
std::string TemporaryName(std::string_view name, unsigned long long pid, unsigned long long number);

// The journal's name for the target `name`: hidden, derived from it as temporary names are
// (a long name shortened, with a hash), within NAME_MAX, and never of a temporary file's shape.
std::string JournalName(std::string_view name);

// The name, within its folder, that a save on Windows gives the old file of the target `name`
// while it moves the new one in: `name` + ".~vantry-replacing", or for a long `name` its
// shortened form (TemporaryPrefix) + "replacing", never of a temporary file's shape.
std::string AsideEntry(std::string_view name);

// The name, within its folder, that a save on Windows gives its new file of the target `name`
// just before it moves the old one aside: `name` + ".~vantry-incoming", or for a long `name` its
// shortened form (TemporaryPrefix) + "incoming", never of a temporary file's shape.
std::string IncomingEntry(std::string_view name);

}  // namespace vantry::fs
