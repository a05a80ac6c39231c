// Reading an element's text with entity references expanded, within a bound, so a few nested
// references in a small file cannot expand into gigabytes. Part of platform/xml; no state,
// thread-safe for distinct documents.
#pragma once

#include <cstddef>
#include <string>

struct _xmlNode;

namespace vantry::xml {

// Appends to `out` the text of `element`'s descendants in document order (text and CDATA;
// entity references replaced by their content; comments and processing instructions skipped).
// Returns false, with `out` holding a part of the text, as soon as the text would pass `limit`
// bytes or the walk would visit more than `limit` nodes (references to empty entities add no
// text but still cost time).
bool AppendTextContent(_xmlNode* element, std::size_t limit, std::string* out);

}  // namespace vantry::xml
