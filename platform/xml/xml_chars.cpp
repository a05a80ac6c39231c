// Name and text character rules, over a strict UTF-8 decoder.
#include "platform/xml/xml_chars.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/runtime/text.h"

namespace vantry::xml {
namespace {

// Lies beyond U+10FFFF, so it equals no decoded character and falls outside every range tested
// below; callers can pass it straight to a range test and get a refusal.
constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes the character at `text[*pos]` and advances `*pos`; kBad for ill-formed UTF-8
// (overlong forms, surrogates, values beyond U+10FFFF, truncated sequences).
char32_t Decode(std::string_view text, std::size_t* pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(*pos);
  if (lead < 0x80) {
    ++*pos;
    return lead;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  // The lead byte's high bits give the length, and `minimum` is the smallest value that needs that
  // length. A stray continuation byte such as 0x80 matches no pattern and is refused.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return kBad;
  }
  if (text.size() - *pos < length) return kBad;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(*pos + i);
    if ((next & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives 0xE9.
    value = (value << 6) | (next & 0x3Fu);
  }
  // The bit patterns alone let these through: C0 80 decodes to 0, below its minimum of 0x80, and
  // ED A0 80 to the surrogate 0xD800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kBad;
  *pos += length;
  return value;
}

constexpr bool InRange(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

// ':' is left out although XML's own name rule has it; that is what makes these names NCNames.
constexpr bool IsNameStartChar(char32_t c) {
  return InRange(c, 'A', 'Z') || InRange(c, 'a', 'z') || c == '_' || InRange(c, 0xC0, 0xD6) ||
         InRange(c, 0xD8, 0xF6) || InRange(c, 0xF8, 0x2FF) || InRange(c, 0x370, 0x37D) ||
         InRange(c, 0x37F, 0x1FFF) || InRange(c, 0x200C, 0x200D) || InRange(c, 0x2070, 0x218F) ||
         InRange(c, 0x2C00, 0x2FEF) || InRange(c, 0x3001, 0xD7FF) || InRange(c, 0xF900, 0xFDCF) ||
         InRange(c, 0xFDF0, 0xFFFD) || InRange(c, 0x10000, 0xEFFFF);
}

constexpr bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || InRange(c, '0', '9') || c == 0xB7 ||
         InRange(c, 0x300, 0x36F) || InRange(c, 0x203F, 0x2040);
}

}  // namespace

// Built from the two predicates above, so table and decoder path cannot disagree on ASCII: 'A'
// gives 3, '-' gives 2, ':' gives 0.
constexpr std::array<std::uint8_t, 128> detail::kAsciiNameClasses = [] {
  std::array<std::uint8_t, 128> classes{};
  for (char32_t c = 0; c < 128; ++c) {
    classes[c] = static_cast<std::uint8_t>((IsNameStartChar(c) ? 1 : 0) | (IsNameChar(c) ? 2 : 0));
  }
  return classes;
}();

bool IsNcName(std::string_view name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  // Settings names are mostly ASCII: look those bytes up and decode only the others.
  if (const auto lead = static_cast<unsigned char>(name[0]); lead < 0x80) {
    if ((detail::kAsciiNameClasses[lead] & 1) == 0) return false;
    ++pos;
  } else if (!IsNameStartChar(Decode(name, &pos))) {
    return false;
  }
  while (pos < name.size()) {
    const auto byte = static_cast<unsigned char>(name[pos]);
    if (byte < 0x80) {
      if ((detail::kAsciiNameClasses[byte] & 2) == 0) return false;
      // An ASCII byte is a whole character, so one step keeps `pos` on a character boundary, which
      // Decode needs.
      ++pos;
    } else if (!IsNameChar(Decode(name, &pos))) {
      return false;
    }
  }
  return true;
}

std::string NcNameFault(std::string_view name) {
  if (name.empty()) return "it is empty";
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const char32_t c = Decode(name, &pos);
    // Must come before the formatting below, which would otherwise print kBad as if it were a code
    // point.
    if (c == kBad) return "it is not valid UTF-8";
    if (start == 0 ? IsNameStartChar(c) : IsNameChar(c)) continue;
    if (c == ':') return "':' cannot stand in a name without a colon";
    char shown[48];
    if (c == ' ') {
      std::snprintf(shown, sizeof shown, "a space (U+0020)");
    } else if (c < 0x80 && c > 0x20 && c != 0x7F) {
      std::snprintf(shown, sizeof shown, "'%c'", static_cast<char>(c));
    } else {
      std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(c));
    }
    // Only a character that is legal later in a name is blamed on its position: "1a" reports that
    // '1' cannot start a name, "*a" that '*' cannot stand in one.
    return std::string(shown) +
           (start == 0 && IsNameChar(c) ? " cannot start a name" : " cannot stand in a name");
  }
  return {};
}

std::string ElementNameRefusal(std::string_view name) {
  // Counts bytes, not characters, and comes first, so an overlong name is refused without being
  // scanned.
  if (name.size() > kMaxNameLength) {
    return runtime::QuotedForMessage(name) + " is longer than an element name may be (" +
           std::to_string(kMaxNameLength) + " bytes at most)";
  }
  if (!IsNcName(name)) return runtime::QuotedForMessage(name) + " is not a valid element name";
  return {};
}

bool IsXmlText(std::string_view text) { return XmlTextRefusal(text).empty(); }

std::string XmlTextRefusal(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = Decode(text, &pos);
    // kBad fails every range here too, so both kinds of fault reach the code below, which tells
    // them apart.
    const bool allowed = c == '\t' || c == '\n' || c == '\r' || InRange(c, 0x20, 0xD7FF) ||
                         InRange(c, 0xE000, 0xFFFD) || InRange(c, 0x10000, 0x10FFFF);
    if (allowed) continue;
    char words[80];
    if (c == kBad) {
      // `start` is used because it marks the sequence's lead byte: "a", C3, "(" reports byte 0xC3
      // at offset 1, not the "(" that broke it.
      std::snprintf(words, sizeof words, "it is not valid UTF-8 (byte 0x%02X at offset %zu)",
                    static_cast<unsigned>(static_cast<unsigned char>(text[start])), start);
    } else {
      std::snprintf(words, sizeof words, "it holds U+%04X%s, a character XML 1.0 does not allow",
                    static_cast<unsigned>(c), c == 0 ? " (NUL)" : "");
    }
    return words;
  }
  return {};
}

}  // namespace vantry::xml
