// What the document service's raised errors carry in common. Part of platform/xml; constants
// only, thread-safe.
#pragma once

#include "platform/fs/errors.h"

namespace vantry::xml {

// The Source of every error the document service raises: that of the file system's errors too,
// which reach callers through the document's loads and saves.
using fs::kErrorSource;

}  // namespace vantry::xml
