// The document service's own serialiser: a libxml2 tree written into one growing buffer, in the
// bytes libxml2's save module would give for it in UTF-8, several times faster (no output layer, no
// allocation per node). Part of platform/xml; thread-safe (one document per call).
#pragma once

#include <string>

struct _xmlDoc;
struct _xmlNode;

namespace vantry::xml {

// How characters beyond ASCII are written in text and attribute values: as they are, or as
// character references (what libxml2 does for a document that declares no encoding).
enum class NonAscii { kAsIs, kAsReferences };

// Writes `doc` to `out` (replacing its content) in UTF-8, whatever encoding the document
// declares (the caller encodes it), as xmlSaveDoc does to UTF-8 with no options but
// XML_SAVE_NO_DECL when `declaration` is false, but for namespace names, which it escapes as
// attribute values; returns true. Returns false, with `out` unspecified, for what it leaves to
// libxml2: an XHTML document type, a node of a kind it does not write, a value that libxml2
// would refuse, libxml2 told to write no empty-element tags. Raises std::bad_alloc when memory
// runs out. `doc` must have a root element.
bool WriteTree(_xmlDoc* doc, bool declaration, NonAscii non_ascii, std::string* out);

// Writes `element` and everything under it to `out` (replacing its content) as WriteTree writes
// it within its document. False for what it leaves to libxml2, as WriteTree.
bool WriteElement(const _xmlNode* element, NonAscii non_ascii, std::string* out);

}  // namespace vantry::xml
