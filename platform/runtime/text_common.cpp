// The text helpers that are the same on every platform: trimming, lower-casing words, and
// finding where text stops being well-formed UTF-8 or UTF-16.
#include "platform/runtime/text.h"

#include <cstdio>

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

}  // namespace vantry::runtime
