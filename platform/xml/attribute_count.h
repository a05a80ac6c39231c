// The bound on attributes per element that every backend checks in a file's bytes before its
// parser sees them: both parsers take time that grows with the square of an element's attributes
// (libxml2 walks the element's attribute list to append each one and checks each against those
// before it, and each of its declared defaults against all of them), while the file's lock is
// held. Part of platform/xml (both backends); no state, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xml/file_form.h"

namespace vantry::xml {

// The most attributes one element of a settings file may have, those its document type declares
// for it included. A file made only of elements at this bound loads in about 3.5 times the time
// of a plain file of the same size.
inline constexpr std::size_t kMaxAttributes = 1000;

// What a file holds beyond the bound: where (the byte offset of the '<' of the start tag or
// declaration, or of the '&' or '%' of the entity reference that brings it in) and what, as a
// phrase ("an element with more than 1000 attributes").
struct CrowdedMarkup {
  std::size_t offset = 0;
  std::string reason;
};

// The first markup in `bytes` beyond `limit`, or nullopt. Refused: a start tag with more than
// `limit` attributes written and declared for its name (by <!ATTLIST>, directly or through a
// parameter entity); more than `limit` declared for one name; a start tag so crowded inside an
// internal entity that content references (directly or through other entities); more than
// `limit` squared attribute definitions read in all; and declared attributes on so many
// elements that the parser's checks of them (on each element of the name, each declared one
// against all the element has) exceed `limit` times the larger of `limit` and an eighth of the
// file's code units: as many per unit as attributes written at the bound take. Reads the markup in
// the file's own code units, as ASCII characters (which they are where MarkupReadsAsAscii says so;
// other files are to be decoded to UTF-8 first), entity values with their character references
// replaced, and skips comments, CDATA sections, processing instructions and quoted values, which
// may hold '>'. An attribute counts only as `name =` and a quoted value; a tag that goes wrong
// before its limit (a quote with no '=', a '<' in it) is left to the parser, which reports it, so a
// file is never refused for what it merely holds. Entities nested deeper than the parser allows are
// not read.
std::optional<CrowdedMarkup> FindCrowdedMarkup(std::string_view bytes, FileForm form,
                                               std::size_t limit = kMaxAttributes);

}  // namespace vantry::xml
