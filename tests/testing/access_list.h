// Test helpers: POSIX access lists in the form the kernel keeps them as extended attributes
// ("system.posix_acl_access" and "system.posix_acl_default"), so tests can share a file with
// another user without the acl tools. Linux only; never used by product code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vantry::testing {

// One entry: its tag (kUserObj ... kOther), its permissions (4 read, 2 write, 1 execute) and the
// user or group id it names (kNoId for the entries that name none).
struct AccessEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
inline constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                               kOther = 0x20;
inline constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// The attribute value of an access list of `entries`, in the order given (the kernel wants
// them sorted by tag, then id).
std::string AccessList(std::initializer_list<AccessEntry> entries);

// The value of the extended attribute `name` of `path` (following links), or its error in
// parentheses, such as "(No data available)" for one the file does not have.
std::string Attribute(const std::string& path, const char* name);

}  // namespace vantry::testing
