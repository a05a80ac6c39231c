// Text helpers shared by the store, the support routines and the component runtime: UTF-8 is the
// text of the store; UTF-16 is the text of the component boundary. Part of platform/runtime;
// pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vantry::runtime {

// `text` without leading and trailing U+0020 (tabs and other white space stay); a view into it.
std::string_view TrimSpaces(std::string_view text);

// `text` with every letter lower-cased by the simple (one-to-one) Unicode case mapping; other
// characters, and bytes that are not valid UTF-8, are left as they are.
std::string LowerCase(std::string_view text);

// Appends LowerCase(`text`) to `out`, without a text of its own in between.
void AppendLowerCase(std::string& out, std::string_view text);

// `text` as the narrow file-system encoding (UTF-8): valid UTF-8 is returned unchanged, each
// ill-formed sequence becomes "?".
std::string ToNarrow(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace vantry::runtime
