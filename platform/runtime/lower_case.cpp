// Lower-casing names by the generated table, the same code on every platform; the ASCII bytes
// that most names consist of never reach the table.
#include "platform/runtime/lower_case.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/runtime/ascii_case.h"
#include "platform/runtime/text.h"
#include "platform/runtime/utf8_scan.h"

namespace vantry::runtime {
namespace {

struct LowerCaseRun {
  char32_t first, last;  // the run's first and last code point
  std::int32_t offset;   // what its members add to become lower case
  std::uint32_t stride;  // 1: every code point of the run; 2: every other one from `first`
};

#include "platform/runtime/lower_case_table.inc"

// Below U+0600 (Latin, Greek, Cyrillic, Armenian: most names that are not ASCII) the offsets are
// looked up directly, made from the runs when this file is compiled; the rest is searched.
constexpr char32_t kDirectEnd = 0x600;
constexpr std::array<std::int16_t, kDirectEnd> kDirectOffsets = [] {
  std::array<std::int16_t, kDirectEnd> offsets{};
  for (const LowerCaseRun& run : kLowerCaseRuns) {
    for (char32_t c = run.first; c <= run.last && c < kDirectEnd; c += run.stride) {
      // An offset out of range ends the compilation, as a throw in a constant expression does.
      if (run.offset < INT16_MIN || run.offset > INT16_MAX) throw "offset out of range";
      offsets[c] = static_cast<std::int16_t>(run.offset);
    }
  }
  return offsets;
}();

// Lower-cases the ASCII letters of `count` bytes at `bytes`, eight at a time, as far as the bytes
// are ASCII, and returns how far that is. In a word of ASCII bytes a byte's top bit after adding
// 0x3F says it is at least 'A', after adding 0x25 above 'Z' (no sum carries into the next byte);
// the bytes marked by the first sum and not the second are the letters, which get 0x20.
std::size_t LowerAsciiInPlace(char* bytes, std::size_t count) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if ((word & (kOnes * 0x80)) != 0) break;
    const std::uint64_t letters = (word + kOnes * 0x3F) & ~(word + kOnes * 0x25) & (kOnes * 0x80);
    word |= letters >> 2;
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < count; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) break;
    if (static_cast<unsigned>(c - 'A') < 26u) bytes[i] = static_cast<char>(c - 'A' + 'a');
  }
  return i;
}

}  // namespace

char32_t SimpleLowerCase(char32_t c) noexcept {
  if (c < kDirectEnd)
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + kDirectOffsets[c]);
  const auto* end = std::end(kLowerCaseRuns);
  const auto* run = std::lower_bound(std::begin(kLowerCaseRuns), end, c,
                                     [](const LowerCaseRun& r, char32_t v) { return r.last < v; });
  if (run == end || c < run->first || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->offset);
}

std::string_view LowerCaseUnicodeVersion() noexcept { return kUnicodeVersion; }

void AppendLowerCase(std::string& out, std::string_view text) {
  // Names are mostly ASCII: map those bytes word by word in place and decode only from the first
  // other byte.
  const std::size_t start = out.size();
  out.append(text);
  const std::size_t ascii = LowerAsciiInPlace(out.data() + start, text.size());
  if (ascii == text.size()) return;
  out.resize(start + ascii);
  text.remove_prefix(ascii);
  while (!text.empty()) {
    if (const auto byte = static_cast<unsigned char>(text[0]); byte < 0x80) {
      out.push_back(AsciiLower(text[0]));
      text.remove_prefix(1);
      continue;
    }
    std::size_t length;
    const char32_t c = DecodeFirst(text, &length);
    const char32_t lower = c == kIllFormed ? c : SimpleLowerCase(c);
    if (lower == c) {
      out.append(text.substr(0, length));  // bad bytes too, as they are
    } else {
      AppendUtf8(out, lower);
    }
    text.remove_prefix(length);
  }
}

}  // namespace vantry::runtime
