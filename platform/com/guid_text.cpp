// Identifier text conversions. Part of platform/com; pure functions.
#include "platform/com/guid_text.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace vantry::com {

namespace {

// Number of hex digits of each group, in order.
constexpr std::array<int, 5> kGroups = {8, 4, 4, 4, 12};

// Returns -1 for a character that is not a hex digit, which ParseGuid relies on to reject the
// text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string GuidToString(const GUID& guid) {
  // 38 characters, braces and dashes included, plus the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::optional<GUID> ParseGuid(std::string_view text, bool braces_optional) {
  // The size is tested first, so front and back are not called on empty text.
  const bool braced = text.size() == 38 && text.front() == '{' && text.back() == '}';
  if (braced) {
    text = text.substr(1, 36);
  } else if (!braces_optional || text.size() != 36) {
    return std::nullopt;
  }
  // The 32 digits in order, checking the dashes between groups.
  std::array<std::uint8_t, 32> digits{};
  size_t pos = 0;
  size_t digit = 0;
  for (size_t group = 0; group < kGroups.size(); ++group) {
    // The dashes fall at positions 8, 13, 18 and 23. With 32 digits they make up exactly the 36
    // characters checked above, so pos cannot run past the end.
    if (group > 0 && text[pos++] != '-') return std::nullopt;
    for (int i = 0; i < kGroups[group]; ++i) {
      const int value = HexValue(text[pos++]);
      if (value < 0) return std::nullopt;
      digits[digit++] = static_cast<std::uint8_t>(value);
    }
  }
  // Joins digits with the highest first: 1 and A give 1 << 4 | 10 = 26. Eight digits at most fit
  // the 32-bit value.
  auto number = [&](size_t first, size_t count) {
    std::uint32_t value = 0;
    for (size_t i = first; i < first + count; ++i) value = value << 4 | digits[i];
    return value;
  };
  GUID guid{};
  guid.Data1 = number(0, 8);
  guid.Data2 = static_cast<std::uint16_t>(number(8, 4));
  guid.Data3 = static_cast<std::uint16_t>(number(12, 4));
  // Byte 0 comes from digits 16 and 17, byte 7 from digits 30 and 31.
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(number(16 + 2 * i, 2));
  return guid;
}

// The fields fill all 16 bytes without padding, so comparing bytes compares the identifiers.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace vantry::com
