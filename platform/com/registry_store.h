// The registry file on disk: where it is, reading it, and changing it as one locked, atomic
// transaction. Part of platform/com (internal); safe from any thread and any process (see
// include/vantry/com_registry.h for the guarantees).
#pragma once

#include <functional>
#include <string>

#include "platform/com/registry_file.h"

namespace vantry::com {

// The registry file's path (COM_REGISTRY, else under XDG_CONFIG_HOME or HOME). Fails with E_FAIL
// when none of them is set.
std::string RegistryPath();

// The registry as it is now; a missing file is empty. Fails with REGDB_E_READREGDB when the file
// cannot be read or parsed.
RegistryData ReadRegistry();

// Under the registry lock: reads the file, lets `edit` change it, and replaces the file with the
// result (temporary file, flushed, renamed, folder flushed). If `edit` throws nothing is written.
// Fails with REGDB_E_WRITEREGDB when the file cannot be locked or written, REGDB_E_READREGDB when
// the existing file is damaged.
void UpdateRegistry(const std::function<void(RegistryData&)>& edit);

}  // namespace vantry::com
