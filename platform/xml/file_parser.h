// Reading a file into a libxml2 document with the settings loader's safe options. Part of
// platform/xml; the only place that calls the parser. Thread-safe (one parse per call).
#pragma once

#include <string>

#include "platform/xml/document.h"

struct _xmlDoc;

namespace vantry::xml {

// Reads the file at `path` and parses it with no network access, no DTD or external entity
// loading and no entity substitution, libxml2's size and depth limits kept. Returns the new
// document, owned by the caller (free it with xmlFreeDoc), or nullptr with `*error` filled when
// the file cannot be read or is not well-formed. Raises only when memory runs out.
_xmlDoc* ParseFile(const std::string& path, ParseError* error);

}  // namespace vantry::xml
