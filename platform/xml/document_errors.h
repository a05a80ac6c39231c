// What the document service's raised errors carry in common, and its refusal. Part of
// platform/xml, compiled into both builds; thread-safe.
#pragma once

#include <string>

#include "platform/fs/errors.h"

namespace vantry::xml {

// The Source of every error the document service raises: that of the file system's errors too,
// which reach callers through the document's loads and saves.
using fs::kErrorSource;

// Raises the service's refusal of an argument or a stale reference: a RaisedError, invalid
// procedure call (5), with kErrorSource and `description`.
[[noreturn]] void RaiseRefused(const std::string& description);

}  // namespace vantry::xml
