// What the document service's raised errors carry in common. Part of platform/xml; constants
// only, thread-safe.
#pragma once

#include <string_view>

namespace vantry::xml {

// The Source of every error the document service raises.
inline constexpr std::string_view kErrorSource = "XMLDocument";

}  // namespace vantry::xml
