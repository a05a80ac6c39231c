// ASCII letter case, for names the platform compares without regard to it (programmatic
// identifiers, registry keys, encoding names) and for the fast paths of the name rule. Only
// A-Z and a-z change; every other byte or unit stays as it is. Part of platform/runtime; pure.
#pragma once

#include <string>
#include <string_view>

namespace vantry::runtime {

// `c` with A-Z lowered to a-z. A template so that bytes (char) and UTF-16 units (char16_t) share
// it.
template <typename Char>
constexpr Char AsciiLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// `text` with its ASCII letters lowered.
inline std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

// Whether `a` and `b` are the same once ASCII letters are lowered in both: same length, and each
// unit of `a` equal to the unit of `b` at its place (`b`'s bytes taken as units of `a`'s kind).
template <typename Char>
constexpr bool SameIgnoringAsciiCase(std::basic_string_view<Char> a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(static_cast<Char>(static_cast<unsigned char>(b[i])))) {
      return false;
    }
  }
  return true;
}

}  // namespace vantry::runtime
