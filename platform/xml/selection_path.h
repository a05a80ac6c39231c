// The selection paths the document service evaluates: "/*" (the root element, whatever its name)
// followed by "/name" steps. Part of platform/xml; pure functions, thread-safe.
#pragma once

#include <string_view>

namespace vantry::xml {

// Checks the whole of `path` and returns its steps part, after the leading "/*" (empty for "/*"
// alone), for NextStep to walk; the result views `path`. Raises a RaisedError (invalid procedure
// call) when `path` does not start with "/*" followed by "/" or its end, or when a step is not
// an NCName: predicates, wildcards, axes, attributes, unions and operators are never evaluated.
std::string_view CheckSelectionPath(std::string_view path);

// Takes the next non-empty step off `steps` (a result of CheckSelectionPath, or what an earlier
// call left of it) into `step` and returns true; false when none is left. Empty steps (two
// slashes in a row, a trailing slash) are skipped. Allocates nothing.
bool NextStep(std::string_view* steps, std::string_view* step);

}  // namespace vantry::xml
