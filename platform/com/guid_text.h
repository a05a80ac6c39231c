// Identifiers as text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") for the registry, the type
// library compiler and the exported conversions. Part of platform/com (internal); pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vantry/com_types.h"

namespace vantry::com {

// The braced upper-case form.
std::string GuidToString(const GUID& guid);

// Parses the braced form, or the bare form without braces when `braces_optional`; hex digits in
// any case. std::nullopt when malformed.
std::optional<GUID> ParseGuid(std::string_view text, bool braces_optional = false);

bool SameGuid(const GUID& a, const GUID& b);

}  // namespace vantry::com
