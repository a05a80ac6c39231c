// Character rules of XML 1.0 (fifth edition) that the document service enforces on what callers
// hand it: element names and text values. Part of platform/xml; pure functions, thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantry::xml {

// The longest element name, in bytes, that the document service creates: what libxml2's loads
// accept (its XML_MAX_NAME_LENGTH), kept by every backend so that every saved file loads again.
inline constexpr std::size_t kMaxNameLength = 50000;
// The longest text value, in bytes, that the document service keeps: what libxml2's loads accept
// (its XML_MAX_TEXT_LENGTH), for the same reason.
inline constexpr std::size_t kMaxTextLength = 10000000;

// True when `name` is a UTF-8 XML name without a colon (an NCName), so a namespace-aware parser
// reads it as the same local name.
bool IsNcName(std::string_view name);

// What makes `name` no NCName, as a clause for a message: "a space (U+0020) cannot stand in a
// name", "'1' cannot start a name", "':' cannot stand in a name without a colon", "it is not valid
// UTF-8", "it is empty"; "" for an NCName.
std::string NcNameFault(std::string_view name);

// Why `name` cannot be an element's name, for a message that shows it shortened (the text's
// contract): "'a*' is not a valid element name", "'nnnn...' (60001 bytes) is longer than an
// element name may be (50000 bytes at most)"; "" when it is an NCName of kMaxNameLength bytes
// at most.
std::string ElementNameRefusal(std::string_view name);

// The length of the longest start of `text` that is an NCName of ASCII characters only; 0 when
// `text` does not start with an ASCII name-start character. A name is then whole where the
// prefix ends at a delimiter; where another byte follows, IsNcName decides.
// Inline, as lookups check every step they are given.
inline std::size_t AsciiNcNameLength(std::string_view text);

// True when every character of `text` is well-formed UTF-8 that an XML 1.0 document can carry:
// tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD and U+10000-U+10FFFF.
bool IsXmlText(std::string_view text);

// Why `text` cannot be an XML 1.0 text, naming the first fault so a person can find it: "it is
// not valid UTF-8 (byte 0xFF at offset 2)" or "it holds U+FFFF, a character XML 1.0 does not
// allow" (U+0000, a NUL, likewise); "" when IsXmlText(text).
std::string XmlTextRefusal(std::string_view text);

namespace detail {
// What each ASCII byte may be in an NCName: bit 0 a first character, bit 1 a later one.
extern const std::array<std::uint8_t, 128> kAsciiNameClasses;
}  // namespace detail

inline std::size_t AsciiNcNameLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text[0]);
  if (first >= 0x80 || (detail::kAsciiNameClasses[first] & 1) == 0) return 0;
  std::size_t length = 1;
  for (; length < text.size(); ++length) {
    const auto byte = static_cast<unsigned char>(text[length]);
    if (byte >= 0x80 || (detail::kAsciiNameClasses[byte] & 2) == 0) break;
  }
  return length;
}

}  // namespace vantry::xml
