// The selection paths the document service evaluates: "/*" (the root element, whatever its name)
// followed by "/name" steps. Part of platform/xml; pure functions, thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace vantry::xml {

// The name steps of `path` after its leading "/*", in order; empty steps (two slashes in a row,
// a trailing slash) are left out, so "/*" alone gives no steps. The returned views point into
// `path`. Raises a RaisedError (invalid procedure call) when `path` does not start with "/*"
// followed by "/" or its end, or when a step is not an NCName: predicates, wildcards, axes,
// attributes, unions and operators are never evaluated.
std::vector<std::string_view> ParseSelectionPath(std::string_view path);

}  // namespace vantry::xml
