// Where well-formed UTF-8 ends, and the code points of what is well-formed: the boundaries the
// Win32 text routines convert between (so an ill-formed sequence is found before any system
// conversion sees it) and the lower-casing decodes. Part of platform/runtime; pure functions,
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantry::runtime {

// The length of the longest start of `text` that is well-formed UTF-8 (no overlong forms, no
// encoded surrogates, nothing past U+10FFFF).
std::size_t WellFormedLength(std::string_view text);

// The length of the ill-formed sequence at the start of `text` (which must not start with a
// well-formed character): its maximal subpart, the longest start that some well-formed
// sequence begins with, or one byte. Each such sequence counts as one replaced character.
std::size_t IllFormedLength(std::string_view text);

// Calls `on_valid` with each well-formed run of `text` and `on_bad` with each ill-formed
// sequence between them, in order.
template <typename OnValid, typename OnBad>
void ForEachRun(std::string_view text, OnValid on_valid, OnBad on_bad) {
  while (!text.empty()) {
    const std::size_t valid = WellFormedLength(text);
    if (valid > 0) on_valid(text.substr(0, valid));
    text.remove_prefix(valid);
    if (text.empty()) break;
    const std::size_t bad = IllFormedLength(text);
    on_bad(text.substr(0, bad));
    text.remove_prefix(bad);
  }
}

// What an ill-formed sequence decodes to.
inline constexpr char32_t kIllFormed = 0xFFFFFFFF;

// The code point at the start of `text` (which must not be empty) and in `*length` the number of
// bytes it takes; kIllFormed for an ill-formed sequence, with `*length` its IllFormedLength.
// Inline for the one- and two-byte forms (Latin, Greek, Cyrillic ...), which names mostly use.
inline char32_t DecodeFirst(std::string_view text, std::size_t* length);

namespace detail {
char32_t DecodeLonger(std::string_view text, std::size_t* length);
}  // namespace detail

inline char32_t DecodeFirst(std::string_view text, std::size_t* length) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    *length = 1;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF && text.size() >= 2) {
    if (const auto next = static_cast<unsigned char>(text[1]); (next & 0xC0) == 0x80) {
      *length = 2;
      return (char32_t{lead} & 0x1F) << 6 | (char32_t{next} & 0x3F);
    }
  }
  return detail::DecodeLonger(text, length);
}

// Appends the UTF-8 form of code point `c` (at most U+10FFFF; surrogates are the caller's care).
void AppendUtf8(std::string& out, char32_t c);

}  // namespace vantry::runtime
