// The ITypeLib and ITypeInfo objects that describe a loaded typelib::Library. Part of
// platform/com (internal). The library is shared and immutable; the objects are reference
// counted atomically and may be used from any thread.
#pragma once

#include <memory>

#include "platform/com/typelib_model.h"
#include "vantry/com_typelib.h"

namespace vantry::com::typelib {

// A new ITypeLib (one reference) describing `library`. Throws std::bad_alloc.
ITypeLib* NewTypeLib(std::shared_ptr<const Library> library);

}  // namespace vantry::com::typelib
