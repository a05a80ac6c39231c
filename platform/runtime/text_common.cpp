// The text helpers that are the same on every platform: trimming, lower-casing words, and
// finding where text stops being well-formed UTF-8 or UTF-16.
#include "platform/runtime/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/runtime/utf8_scan.h"

namespace vantry::runtime {

std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string LowerCase(std::string_view text) {
  std::string out;
  AppendLowerCase(out, text);
  return out;
}

std::string QuotedForMessage(std::string_view text) {
  constexpr std::size_t kWhole = 80;  // the longest text shown whole
  constexpr std::size_t kStart = 40;  // the bytes of a longer one's start, at most
  if (text.size() <= kWhole) return "'" + std::string(text) + "'";
  std::size_t start = kStart;
  // Back to the lead byte of the character that would be cut.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return "'" + std::string(text.substr(0, start)) + "...' (" + std::to_string(text.size()) +
         " bytes)";
}

std::size_t FindIllFormedUtf8(std::string_view text) {
  const std::size_t good = WellFormedLength(text);
  return good == text.size() ? std::string_view::npos : good;
}

std::size_t FindIllFormedUtf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
      return i;
    }
    ++i;
  }
  return std::u16string_view::npos;
}

namespace {

// AsciiLength of either width, a word at a time: `high_bits` marks the bits that are zero in
// every unit of a word of ASCII units.
template <typename Unit>
std::size_t LeadingAscii(std::basic_string_view<Unit> text, std::uint64_t high_bits) {
  constexpr std::size_t kPerWord = sizeof(std::uint64_t) / sizeof(Unit);
  std::size_t i = 0;
  for (std::uint64_t word; i + kPerWord <= text.size(); i += kPerWord) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & high_bits) != 0) break;
  }
  while (i < text.size() && static_cast<std::make_unsigned_t<Unit>>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::size_t AsciiLength(std::string_view text) { return LeadingAscii(text, 0x8080808080808080u); }

std::size_t AsciiLength(std::u16string_view text) {
  return LeadingAscii(text, 0xFF80FF80FF80FF80u);
}

namespace {

// The copy and the check in one pass with no branch per unit, which the compiler can vectorise:
// names and values are short and almost always ASCII, so a separate scan would cost as much again.
template <typename From, typename To>
bool CopyAscii(std::basic_string_view<From> text, To* out) noexcept {
  std::make_unsigned_t<From> seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::make_unsigned_t<From>>(text[i]);
    seen |= unit;
    out[i] = static_cast<To>(unit);
  }
  return seen < 0x80;
}

}  // namespace

bool CopyIfAscii(std::string_view text, char16_t* out) noexcept { return CopyAscii(text, out); }

bool CopyIfAscii(std::u16string_view text, char* out) noexcept { return CopyAscii(text, out); }

std::optional<std::string> Utf8Fault(std::string_view text) {
  const std::size_t at = FindIllFormedUtf8(text);
  if (at == std::string_view::npos) return std::nullopt;
  char line[64];
  std::snprintf(line, sizeof line, "byte 0x%02X at offset %zu",
                static_cast<unsigned char>(text[at]), at);
  return line;
}

std::optional<std::string> Utf16Fault(std::u16string_view text) {
  const std::size_t at = FindIllFormedUtf16(text);
  if (at == std::u16string_view::npos) return std::nullopt;
  char line[64];
  std::snprintf(line, sizeof line, "unpaired surrogate 0x%04X at position %zu",
                static_cast<unsigned>(text[at]), at);
  return line;
}

std::optional<std::string> CountedUtf16Fault(std::u16string_view text, std::size_t bytes) {
  if (bytes % sizeof(char16_t) == 0) return Utf16Fault(text);
  char line[64];
  std::snprintf(line, sizeof line, "an odd number of bytes (%zu)", bytes);
  return line;
}

}  // namespace vantry::runtime
