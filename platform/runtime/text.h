// Text helpers shared by the store, the support routines and the component runtime: UTF-8 is the
// text of the store; UTF-16 is the text of the component boundary. Part of platform/runtime;
// pure functions, thread-safe.
#pragma once

#include <optional>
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

// `text` in single quotes for a message, whole when it is short; a longer one (a name of tens of
// thousands of characters, say) as its start and its length, "'nnnnnnnn...' (60000 bytes)", so
// a message stays one readable line. The start ends on a character boundary.
std::string QuotedForMessage(std::string_view text);

// `text` as the narrow file-system encoding (UTF-8): valid UTF-8 is returned unchanged, each
// ill-formed sequence becomes "?".
std::string ToNarrow(std::string_view text);

// Where `text` stops being well-formed: the index of the first unit of the first ill-formed
// sequence (a byte of bad UTF-8, an unpaired surrogate), or npos when the whole text is sound.
// Text that must not be changed on its way is checked with these and refused, never repaired.
std::size_t FindIllFormedUtf8(std::string_view text);
std::size_t FindIllFormedUtf16(std::u16string_view text);

// What is wrong with `text`, for a message: "byte 0xFF at offset 2", "unpaired surrogate 0xD800
// at position 1"; std::nullopt when it is well-formed.
std::optional<std::string> Utf8Fault(std::string_view text);
std::optional<std::string> Utf16Fault(std::u16string_view text);
// The same for UTF-16 counted in bytes, as a BSTR is: `bytes` bytes of which `text` holds the
// whole units. An odd count leaves half a unit, which no text has: "an odd number of bytes (3)".
std::optional<std::string> CountedUtf16Fault(std::u16string_view text, std::size_t bytes);

// The number of leading units of `text` below 0x80: how much of it is ASCII, which is well-formed
// and converts unit for unit between UTF-8 and UTF-16 (the conversions' fast path).
std::size_t AsciiLength(std::string_view text);
std::size_t AsciiLength(std::u16string_view text);

// Copies `text` unit for unit to `out` (room for text.size() units) in one pass and says whether
// every unit was ASCII; when not, `out` holds no meaningful text and the caller converts anew.
bool CopyIfAscii(std::string_view text, char16_t* out) noexcept;
bool CopyIfAscii(std::u16string_view text, char* out) noexcept;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace vantry::runtime
