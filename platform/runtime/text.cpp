// Case mapping and encoding conversions over ICU.
#include "platform/runtime/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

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

void AppendUtf8(std::string& out, UChar32 c) {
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

void AppendLowerCase(std::string& out, std::string_view text) {
  // Names are mostly ASCII: map those bytes word by word in place and decode only from the first
  // other byte.
  const std::size_t start = out.size();
  out.append(text);
  const std::size_t ascii = LowerAsciiInPlace(out.data() + start, text.size());
  if (ascii == text.size()) return;
  out.resize(start + ascii);
  ForEachCodePoint(
      text.substr(ascii),
      [&](UChar32 c, std::string_view piece) {
        if (c < 0x80) {
          out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                             : static_cast<char>(c));
        } else if (const UChar32 lower = u_tolower(c); lower != c) {
          AppendUtf8(out, lower);
        } else {
          out.append(piece);
        }
      },
      [&](std::string_view piece) { out.append(piece); });
}

std::string ToNarrow(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  auto append = [&](UChar32 c) {
    if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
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
