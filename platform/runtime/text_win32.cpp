// Encoding conversions over the Win32 API: the system's conversions run only
// on text already known to be well-formed (and with their own invalid-input checks on), so the
// replacements this file's contract makes are its own and never the system's best guesses.
#include <windows.h>

#include <cstdint>
#include <new>

#include "platform/runtime/text.h"
#include "platform/runtime/utf8_scan.h"

namespace vantry::runtime {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

[[noreturn]] void RaiseConversionFailure() {
  // The input was checked first, so the system refuses it only when memory runs out.
  throw std::bad_alloc();
}

// Appends the UTF-16 form of `text`, which must be well-formed UTF-8.
void AppendWide(std::u16string& out, std::string_view text) {
  if (text.empty()) return;
  const int length = static_cast<int>(text.size());
  const int units =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (units <= 0) RaiseConversionFailure();
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(units));
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length,
                            reinterpret_cast<wchar_t*>(out.data() + start), units) != units) {
    RaiseConversionFailure();
  }
}

// Appends the UTF-8 form of `text`, which must hold no unpaired surrogate.
void AppendNarrow(std::string& out, std::u16string_view text) {
  if (text.empty()) return;
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, nullptr, 0,
                                          nullptr, nullptr);
  if (bytes <= 0) RaiseConversionFailure();
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(bytes));
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, out.data() + start, bytes,
                            nullptr, nullptr) != bytes) {
    RaiseConversionFailure();
  }
}

}  // namespace

std::string ToNarrow(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachRun(
      text, [&](std::string_view run) { out.append(run); },
      [&](std::string_view) { out.push_back('?'); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    AppendNarrow(out, text.substr(start, i - start));
    AppendNarrow(out, std::u16string_view(&kReplacement, 1));
    start = i + 1;
  }
  AppendNarrow(out, text.substr(start));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  ForEachRun(
      text, [&](std::string_view run) { AppendWide(out, run); },
      [&](std::string_view) { out.push_back(kReplacement); });
  return out;
}

}  // namespace vantry::runtime
