// comtool typelib: a type library as a person reads it, in the notation of its source (library,
// interfaces, classes, identifiers, versions, flags, members with their dispatch ids and vtable
// slots, parameters with types, directions, optional flags and defaults, help strings). Part of
// tools/comtool. Reads the library only; one thread.
#pragma once

#include <string>

#include "vantry/com_typelib.h"

namespace vantry::tools {

// The whole of `lib` as text, one declaration per line or block. Raises ComError when the
// library cannot be read.
std::string TypeLibText(ITypeLib& lib);

}  // namespace vantry::tools
