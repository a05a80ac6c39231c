// What the document service's raised errors carry in common, and its refusal. Part of
// platform/xml, compiled into both builds; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vantry::xml {

// The Source of every error the document service raises.
inline constexpr std::string_view kErrorSource = "XMLDocument";

// Raises the service's refusal of an argument or a stale reference: a RaisedError, invalid
// procedure call (5), with kErrorSource and `description`.
[[noreturn]] void RaiseRefused(const std::string& description);

}  // namespace vantry::xml
