// Turning a libxml2 document into the bytes of its file. Part of platform/xml; thread-safe (one
// document per call).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/xml/file_parser.h"

struct _xmlDoc;
struct _xmlNode;

namespace vantry::xml {

// What a save must check of the bytes it writes: the whole document, or only the elements the
// service changed since an earlier save checked the whole (the rest is written as it was then).
struct SaveCheck {
  bool whole = true;
  std::span<_xmlNode* const> changed;
};

// The whole of `doc` as its file's bytes, laid out as `form` says the file was (UTF-16 in its
// byte order, a byte-order mark kept or left out) and otherwise in the document's encoding
// (UTF-8 when it has none), with its XML declaration when it had one, its white space as it is
// and no indentation added; the bytes libxml2's save module gives, from the service's own
// writer where it can (tree_writer.h). `size_hint` is the size expected (the last save's, or 0).
// Raises a RaisedError naming `path` (the file it is meant for) when the serialiser reports any
// error, and when the bytes, parsed again, would not give the document back (a document
// without a root element, a construct libxml2 writes in a form it does not read back, a text an
// encoder mangles). The check reads the whole output back where `check` asks for it, and always
// for a document with a document type, with an encoder or written by libxml2; otherwise it
// reads back what the changed elements are written as.
std::string Serialize(_xmlDoc* doc, FileForm form, const std::string& path,
                      std::size_t size_hint = 0, SaveCheck check = SaveCheck());

// The same through libxml2's save module alone: what Serialize falls back to, and the reference
// its own writer is held to.
std::string SerializeWithLibxml(_xmlDoc* doc, const std::string& path);

// True when an element named `name` can be written in `doc`'s encoding. A name has no escaped
// form, so a character the encoding lacks would make the saved file unreadable.
bool CanWriteName(_xmlDoc* doc, std::string_view name);

}  // namespace vantry::xml
