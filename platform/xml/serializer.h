// Turning a libxml2 document into the bytes of its file. Part of platform/xml; thread-safe (one
// document per call).
#pragma once

#include <string>

struct _xmlDoc;

namespace vantry::xml {

// The whole of `doc` as its file's bytes: in the document's encoding (UTF-8 when it has none),
// with its XML declaration when it had one, its white space as it is and no indentation added.
// Raises a RaisedError naming `path` (the file it is meant for) when the serialiser reports any
// error.
std::string Serialize(_xmlDoc* doc, const std::string& path);

}  // namespace vantry::xml
