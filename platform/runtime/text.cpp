// Encoding conversions over ICU's UTF-8 decoding.
#include "platform/runtime/text.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/runtime/utf8_scan.h"

namespace vantry::runtime {
namespace {

// Walks `text` code point by code point; `on_point` gets each valid code point with its bytes,
// `on_bad` each ill-formed sequence.
template <typename OnPoint, typename OnBad>
void ForEachCodePoint(std::string_view text, OnPoint on_point, OnBad on_bad) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves `i` past the whole sequence, by at least one byte, so the loop ends; an ill-formed one
    // leaves `c` negative and `piece` holding its bytes.
    U8_NEXT(bytes, i, length, c);
    const std::string_view piece =
        text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
    if (c < 0) {
      on_bad(piece);
    } else {
      on_point(c, piece);
    }
  }
}

}  // namespace

std::string ToNarrow(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One "?" per ill-formed sequence, not per byte: a cut-off E2 82 gives one, but ED A0 80 gives
  // three, as no byte there continues the one before.
  ForEachCodePoint(
      text, [&](UChar32, std::string_view piece) { out.append(piece); },
      [&](std::string_view) { out.push_back('?'); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool lead = unit >= 0xD800 && unit <= 0xDBFF;
    if (lead && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      AppendUtf8(out,
                 static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      // Skips the trail unit just used, which would otherwise come round as an unpaired surrogate
      // and add a U+FFFD.
      ++i;
    } else {
      AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : char32_t{unit});
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes gives one unit, and one of four gives
  // two.
  out.reserve(text.size());
  auto append = [&](UChar32 c) {
    if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      const auto offset = static_cast<std::uint32_t>(c) - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    }
  };
  ForEachCodePoint(
      text, [&](UChar32 c, std::string_view) { append(c); },
      [&](std::string_view) { append(0xFFFD); });
  return out;
}

}  // namespace vantry::runtime
