// The type library compiler's front end: the source text (FORMATS.md) into a typelib::Library,
// with every rule a loader relies on checked. Part of platform/com (internal, used by
// vantry_tlbc and the tests); pure.
#pragma once

#include <string_view>

#include "platform/com/typelib_model.h"

namespace vantry::com::typelib {

// Compiles `source`. Raises runtime::RaisedError (kInvalidProcedureCall, source "vantry_tlbc")
// with a description "<file_name>:<line>:<column>: <what is wrong>" at the first error.
Library CompileSource(std::string_view source, std::string_view file_name);

}  // namespace vantry::com::typelib
