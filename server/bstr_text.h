// Text at the component boundary: the interface passes BSTRs (UTF-16), the store works in UTF-8.
// Part of server/, the one place besides the component runtime that converts between them. Pure
// functions: thread-safe.
#pragma once

#include <string>

#include "vantry/com_types.h"

namespace vantry::server {

// The UTF-8 form of `text` (null is the empty text; an unpaired surrogate becomes U+FFFD; the
// whole counted length is converted, embedded NULs included). Raises std::bad_alloc.
std::string Utf8FromBstr(BSTR text);

// A new BSTR holding `text` (ill-formed UTF-8 becomes U+FFFD), owned by the caller, who frees it
// with SysFreeString; never null, even for the empty text. Raises std::bad_alloc.
BSTR BstrFromUtf8(const std::string& text);

}  // namespace vantry::server
