// Reading a file into a libxml2 document with the settings loader's safe options, and telling how
// its characters were laid out in its bytes (which a save keeps). Part of platform/xml; the only
// place that calls the parser for a load. Thread-safe (one parse per call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs/journal_format.h"
#include "platform/xml/document.h"
#include "platform/xml/file_form.h"

struct _xmlDoc;

namespace vantry::xml {

// The most a load reads of a file: the parser takes no more, nor does a journal keep more.
using fs::kMaxFileBytes;

// Reads the file at `path` (a regular file only, opened without waiting: a pipe, device or
// socket is refused unread; at most kMaxFileBytes + 1 bytes, nothing past a NUL character) and
// parses it with no network access, no DTD or external
// entity loading and no entity substitution, libxml2's size and depth limits kept. Returns the
// new document, owned by the caller (free it with xmlFreeDoc), with its form in `*form`; or
// nullptr with `*error` filled when the file cannot be read or is not well-formed, a NUL
// character anywhere, an encoding declaration that contradicts the byte-order mark, and a file in
// UCS-4 (any byte order, with or without a mark), which a save could not write back, included.
// Raises std::bad_alloc when memory runs out, reading or parsing. With `digest`, puts there the
// digest (DigestOf) of the bytes read, whether they parse or not.
_xmlDoc* ParseFile(const std::string& path, ParseError* error, FileForm* form,
                   std::uint64_t* digest = nullptr);

// Parses `bytes` as ParseFile parses a file's content; `path` names the file in the reason.
_xmlDoc* ParseBytes(std::string_view bytes, const std::string& path, ParseError* error,
                    FileForm* form = nullptr);

}  // namespace vantry::xml
