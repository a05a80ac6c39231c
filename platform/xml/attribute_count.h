// The bound on attributes per element that every backend checks in a file's bytes before its
// parser sees them: the parsers check an element's attributes against each other, in time that
// grows with the square of their number, while the file's lock is held. Part of platform/xml
// (both backends); no state, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/xml/file_form.h"

namespace vantry::xml {

// The most attributes one element of a settings file may have. A file made only of elements at
// this bound loads in about 3.5 times the time of a plain file of the same size.
inline constexpr std::size_t kMaxAttributes = 1000;

// The offset of the '<' of the first start tag in `bytes` with more than `limit` attributes, or
// npos. Reads the markup in the file's own code units (ASCII characters only, which in UTF-8,
// UTF-16 and the 8-bit encodings MarkupReadsAsAscii names stand only for themselves) and skips
// comments, CDATA sections, processing instructions, the document type declaration with its
// internal subset, and quoted values, which may hold '>'. An attribute counts only as `name =`
// and a quoted value; a tag that goes wrong before its limit (a quote with no '=', a '<' in it)
// is left to the parser, which reports it, so a file is never refused for what it merely holds.
std::size_t FindCrowdedStartTag(std::string_view bytes, FileForm form,
                                std::size_t limit = kMaxAttributes);

// Whether FindCrowdedStartTag can read the markup of the file that starts with `bytes` in place:
// a file of 16-bit units, or one of 8-bit units in UTF-8 (no declared encoding) or a declared
// encoding in which no byte below 0x40 is ever part of another character (ASCII, the ISO 8859 and
// Windows code pages, KOI8, EUC, GBK, GB18030, Shift_JIS, Big5), where a '[' or ']' inside another
// character can at most end a CDATA section or an internal subset early as read. False for any
// other encoding (EBCDIC, ISO-2022, UTF-7, ...), whose file must be decoded to be read.
bool MarkupReadsAsAscii(std::string_view bytes, FileForm form);

}  // namespace vantry::xml
