// The bound on attributes per element that every backend checks in a file's bytes before its
// parser sees them: both parsers take time that grows with the square of an element's attributes
// (libxml2 walks the element's attribute list to append each one and checks each against those
// before it), while the file's lock is held. Part of platform/xml (both backends); no state,
// thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/xml/file_form.h"

namespace vantry::xml {

// The most attributes one element of a settings file may have. A file made only of elements at
// this bound loads in about 3.5 times the time of a plain file of the same size.
inline constexpr std::size_t kMaxAttributes = 1000;

// The offset of the '<' of the first start tag in `bytes` with more than `limit` attributes, or
// npos. Reads the markup in the file's own code units, as ASCII characters (which they are where
// MarkupReadsAsAscii says so; other files are to be decoded to UTF-8 first), and skips
// comments, CDATA sections, processing instructions, the document type declaration with its
// internal subset, and quoted values, which may hold '>'. An attribute counts only as `name =`
// and a quoted value; a tag that goes wrong before its limit (a quote with no '=', a '<' in it)
// is left to the parser, which reports it, so a file is never refused for what it merely holds.
std::size_t FindCrowdedStartTag(std::string_view bytes, FileForm form,
                                std::size_t limit = kMaxAttributes);

}  // namespace vantry::xml
