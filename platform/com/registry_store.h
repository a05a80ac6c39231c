// The registry files on disk: where they are, reading them as one view, and changing one as a
// locked, atomic transaction. Part of platform/com (internal); safe from any thread and any
// process (see include/vantry/com_registry.h for the guarantees).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/registry_file.h"
#include "vantry/com_registry.h"

namespace vantry::com {

// The file of `scope`: the user's (COM_REGISTRY, else under XDG_CONFIG_HOME or HOME; also for
// COM_REG_ALL) or the machine-wide one (COM_SYSTEM_REGISTRY, else the one under the install's
// sysconfdir). Fails with E_FAIL when the user's has no place (none of the variables is set).
std::string RegistryPath(ComRegScope scope = COM_REG_ALL);

// The files COM_REG_ALL reads, for messages: "USER or SYSTEM" (one of them when they are the same).
std::string ReadPlaces();

// Fails with `status`, leaving error information whose source names the registry `file` and
// whose description is `cause`.
[[noreturn]] void RegistryFailure(HRESULT status, const std::string& file,
                                  const std::string& cause);

// The registry as it is now: one file, or for COM_REG_ALL the user's over the machine-wide one
// (a key the user's file has hides the machine's). A missing file is empty. Fails with
// REGDB_E_READREGDB, and error information naming the file and the cause, when a file cannot be
// read or parsed.
RegistryData ReadRegistry(ComRegScope scope = COM_REG_ALL);

// The value `name` of `key` as COM_REG_ALL sees it: the user's file when it holds the key, else
// the machine-wide file, which is read only then. So a machine-wide file that cannot be read
// fails only the lookups the user's file does not answer. nullopt when the key or value is
// missing; fails like ReadRegistry, naming the file that could not be read.
std::optional<std::string> LookUp(std::string_view key, std::string_view name);

// Under the lock of the user's file (COM_REGISTRY names the file to write): reads it, lets `edit`
// change it, and replaces the file with the result (temporary file, flushed, renamed, folder
// flushed), keeping the file's mode and owner. If `edit` throws nothing is written. Fails with
// REGDB_E_WRITEREGDB when the file cannot be locked (another process kept its lock for 10 s: the
// lock file "<file>.lock", which only the file's writers may open, is named) or written,
// REGDB_E_READREGDB when the existing file is damaged, each with error information naming the file
// and the cause.
void UpdateRegistry(const std::function<void(RegistryData&)>& edit);

}  // namespace vantry::com
