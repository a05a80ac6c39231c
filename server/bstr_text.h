// Text at the component boundary: the interface passes BSTRs (UTF-16), the store works in UTF-8.
// Part of server/, the one place besides the component runtime that converts between them. Text
// that is not well-formed is refused, never repaired. Pure functions: thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vantry/com_types.h"

namespace vantry::server {

// The UTF-8 form of `text` (null is the empty text; the whole counted length is converted,
// embedded NULs included); std::nullopt when it holds an unpaired surrogate or an odd number of
// bytes (half a unit). Raises std::bad_alloc.
std::optional<std::string> Utf8FromBstr(BSTR text);

// Whether Utf8FromBstr would convert `text`: it holds no unpaired surrogate and no half unit.
// Allocates nothing.
bool IsSoundText(BSTR text) noexcept;

// A new BSTR with the same units as `text` (null is the empty text), owned by the caller; never
// null. Raises std::bad_alloc.
BSTR CopyBstr(BSTR text);

// The UTF-8 form of the argument `argument` of member `member`; text Utf8FromBstr refuses raises
// invalid procedure call (5) with Source `member` and a Description that names the argument and
// the fault ("an odd number of bytes (3)", "unpaired surrogate ...").
std::string ArgumentText(BSTR text, std::string_view member, std::string_view argument);

// A new BSTR holding `text`, owned by the caller, who frees it with SysFreeString; never null,
// even for the empty text. Raises std::bad_alloc, and invalid procedure call (5) for text that is
// not well-formed UTF-8.
BSTR BstrFromUtf8(const std::string& text);

}  // namespace vantry::server
