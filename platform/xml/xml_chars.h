// Character rules of XML 1.0 (fifth edition) that the document service enforces on what callers
// hand it: element names and text values. Part of platform/xml; pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantry::xml {

// True when `name` is a UTF-8 XML name without a colon (an NCName), so a namespace-aware parser
// reads it as the same local name.
bool IsNcName(std::string_view name);

// The length of the longest start of `text` that is an NCName of ASCII characters only; 0 when
// `text` does not start with an ASCII name-start character. A name is then whole where the
// prefix ends at a delimiter; where another byte follows, IsNcName decides.
std::size_t AsciiNcNameLength(std::string_view text);

// True when every character of `text` is well-formed UTF-8 that an XML 1.0 document can carry:
// tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD and U+10000-U+10FFFF.
bool IsXmlText(std::string_view text);

}  // namespace vantry::xml
