// UTF-8 well-formedness by the byte ranges of the Unicode standard's table of well-formed
// sequences.
#include "platform/runtime/utf8_scan.h"

#include <cstdint>

namespace vantry::runtime {
namespace {

struct Range {
  std::uint8_t low, high;
};

// How many bytes a sequence led by `lead` has (0: never a lead), and the range its second byte
// must fall in; later bytes are 0x80-0xBF.
std::size_t SequenceLength(std::uint8_t lead, Range* second) {
  *second = {0x80, 0xBF};
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead == 0xE0) *second = {0xA0, 0xBF};
  if (lead == 0xED) *second = {0x80, 0x9F};
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead == 0xF0) *second = {0x90, 0xBF};
  if (lead == 0xF4) *second = {0x80, 0x8F};
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes at the start of `text` belong to the sequence its first byte leads, as far as
// they are right; sets `*whole` when they make the whole sequence.
std::size_t Matched(std::string_view text, bool* whole) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  Range second;
  const std::size_t length = SequenceLength(byte(0), &second);
  *whole = false;
  if (length == 0) return 1;
  std::size_t i = 1;
  for (; i < length && i < text.size(); ++i) {
    const Range range = i == 1 ? second : Range{0x80, 0xBF};
    if (byte(i) < range.low || byte(i) > range.high) break;
  }
  *whole = i == length;
  return i;
}

}  // namespace

std::size_t WellFormedLength(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    bool whole;
    const std::size_t length = Matched(text.substr(pos), &whole);
    if (!whole) break;
    pos += length;
  }
  return pos;
}

std::size_t IllFormedLength(std::string_view text) {
  bool whole;
  return Matched(text, &whole);
}

char32_t detail::DecodeLonger(std::string_view text, std::size_t* length) {
  bool whole;
  *length = Matched(text, &whole);
  if (!whole) return kIllFormed;
  // The lead's bits that the length leaves, then six bits from each byte after it.
  const auto byte = [&](std::size_t i) { return char32_t{static_cast<std::uint8_t>(text[i])}; };
  char32_t c = byte(0) & (char32_t{0x7F} >> *length);
  for (std::size_t i = 1; i < *length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

}  // namespace vantry::runtime
