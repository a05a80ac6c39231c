// The version block of a module: its fixed versions, file type, translation and the string
// entries a person reads (CompanyName, InternalName, ...), and its binary form, the data of the
// "VERSION" resource. Part of platform/resources. Pure functions: thread-safe.
//
// Binary form, integers little-endian: "VVER", u32 format version (1), u16 x 4 file version,
// u16 x 4 product version, u32 file type, u16 language, u16 code page, u32 string count, then
// per string: u32 key size, key, u32 value size, value (UTF-8).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantry::resources {

// The platform's file types.
enum class FileType : std::uint32_t { kUnknown = 0, kApplication = 1, kDynamicLibrary = 2 };

struct VersionBlock {
  std::array<std::uint16_t, 4> file_version{};     // major, minor, build, revision
  std::array<std::uint16_t, 4> product_version{};  // same order
  FileType file_type = FileType::kUnknown;
  std::uint16_t language = 0;                                // 0x0409 for English (United States)
  std::uint16_t code_page = 0;                               // 0x04B0 (1200) for Unicode
  std::vector<std::pair<std::string, std::string>> strings;  // key, value; in script order

  // Language and code page as the eight hex digits people write, e.g. "040904B0".
  std::string Translation() const;

  // The value of string entry `key` (exact match), or nullptr.
  const std::string* Find(std::string_view key) const;

  bool operator==(const VersionBlock&) const = default;
};

// The binary form of `block`.
std::string EncodeVersionBlock(const VersionBlock& block);

// The version block held in `data` (the data of a "VERSION" resource). Raises
// kPathFileAccessError when `data` is not a whole, well-formed block.
VersionBlock DecodeVersionBlock(std::string_view data);

}  // namespace vantry::resources
