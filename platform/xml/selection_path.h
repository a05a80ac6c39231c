// The selection paths the document service evaluates: "/*" (the root element, whatever its name)
// followed by "/name" steps. Part of platform/xml; pure functions, thread-safe.
#pragma once

#include <string_view>

#include "platform/xml/xml_chars.h"

namespace vantry::xml {

// Checks that `path` starts with "/*" followed by "/" or its end and returns its steps part,
// after the "/*" (empty for "/*" alone), for NextStep to walk; the result views `path`. Raises a
// RaisedError (invalid procedure call) for any other start.
std::string_view SelectionSteps(std::string_view path);

// Takes the next non-empty step off `*steps` (a result of SelectionSteps, or what an earlier call
// left of it) into `*step` and returns true; false when none is left. Empty steps (two slashes in
// a row, a trailing slash) are skipped. Raises a RaisedError (invalid procedure call), naming
// `path`, for a step that is not an NCName: predicates, wildcards, axes, attributes, unions and
// operators are never evaluated. Allocates nothing but for the error.
bool NextStep(std::string_view path, std::string_view* steps, std::string_view* step);

// Raises as NextStep does, naming `step`, unless `step` is empty or an NCName. Allocates nothing
// but for the error; inline for ASCII names, as lookups check every step they are given.
void CheckNonAsciiStep(std::string_view step);
inline void CheckStep(std::string_view step) {
  if (AsciiNcNameLength(step) != step.size()) CheckNonAsciiStep(step);
}

}  // namespace vantry::xml
