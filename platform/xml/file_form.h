// How a settings file lays out its characters in its bytes (code unit width, byte order, mark),
// and the checks every backend makes of a file's bytes before its parser sees them: a NUL
// character anywhere, an encoding declaration that contradicts the mark, and whether its markup
// can be read in its bytes as they are. Part of platform/xml (both backends); no state,
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vantry::xml {

// The width and byte order of a file's code units, as its first bytes show them, and whether it
// starts with a byte-order mark. Files of 8-bit units (UTF-8, Latin-1 and the like) are kBytes.
struct FileForm {
  enum class Units { kBytes, kUtf16Le, kUtf16Be, kUcs4 };
  Units units = Units::kBytes;
  bool byte_order_mark = false;
  bool operator==(const FileForm&) const = default;
};

// The form of a file that starts with `bytes` (its first four bytes decide).
FileForm DetectFileForm(std::string_view bytes);

// The offset of the first NUL character (a code unit of zero bytes) in `bytes`, or npos.
std::size_t FindNulCharacter(std::string_view bytes, FileForm form);

// The line and column of the character at `offset`, counted as parsers count them: lines end at
// LF, and columns count characters, not bytes.
std::pair<int, int> PositionOf(std::string_view bytes, std::size_t offset, FileForm form);

// The encoding name the XML declaration at the start of `bytes` gives, as written; empty when
// there is no declaration or it names none. Read in the file's own code units (ASCII only).
std::string DeclaredEncoding(std::string_view bytes, FileForm form);

// Whether the encoding a file declares (empty: none) agrees with what its first bytes show: a
// UTF-8 mark allows only UTF-8, a file of 16-bit units only a name of UTF-16 (in its own byte
// order). Names are compared without regard to letter case.
bool DeclarationAgrees(FileForm form, std::string_view declared);

// Whether the markup of the file that starts with `bytes` can be read in place, one ASCII
// character per code unit: a file of 16-bit units, or one of 8-bit units in UTF-8 (no declared
// encoding) or a declared encoding in which no byte below 0x40 is ever part of another character
// (ASCII, the ISO 8859 and Windows code pages, KOI8, EUC, GBK, GB18030, Shift_JIS, Big5), where a
// '[' or ']' inside another character can at most end a CDATA section or an internal subset early
// as read. False for any other encoding (EBCDIC, ISO-2022, UTF-7, ...), whose file must be decoded
// to be read.
bool MarkupReadsAsAscii(std::string_view bytes, FileForm form);

}  // namespace vantry::xml
