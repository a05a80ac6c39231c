// The document service's own serialiser: a libxml2 tree written into one growing buffer, in the
// bytes libxml2's save module would give for it, several times faster (no output layer, no
// allocation per node). Part of platform/xml; thread-safe (one document per call).
#pragma once

#include <string>

struct _xmlDoc;

namespace vantry::xml {

// Writes `doc` to `out` (replacing its content) exactly as xmlSaveDoc does with the document's
// own encoding and no options but XML_SAVE_NO_DECL when `declaration` is false, and returns
// true. Returns false, with `out` unspecified, for what it leaves to libxml2: an encoding other
// than UTF-8 or none, an XHTML document type, a node of a kind it does not write, a value that
// libxml2 would refuse, libxml2 told to write no empty-element tags. Raises std::bad_alloc when
// memory runs out. `doc` must have a root element.
bool WriteTree(_xmlDoc* doc, bool declaration, std::string* out);

}  // namespace vantry::xml
