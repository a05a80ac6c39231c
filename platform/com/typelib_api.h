// Loading type libraries from files and their registry keys, for the exported calls and the
// hosting helper. Part of platform/com (internal); thread-safe (no shared state).
#pragma once

#include <string>

#include "platform/com/registry_file.h"
#include "vantry/com_typelib.h"

namespace vantry::com {

// The type library of the file at `path` (UTF-8): a compiled library or a module with resource
// TYPELIB 1 0. A new reference. Fails with ComError as LoadTypeLib documents.
ITypeLib* LoadTypeLibFile(const std::string& path);

// Adds to `data` the keys that register `lib`, found at `path`, with `help_dir` (empty: the
// file's folder).
void AddTypeLibKeys(ITypeLib* lib, const std::string& path, std::string help_dir,
                    RegistryData& data);

// Removes from `data` that version of the library and the Interface keys that name it; false when
// the version was not registered.
bool RemoveTypeLibKeys(const GUID& libid, WORD major, WORD minor, RegistryData& data);

// "TypeLib\{libid}\major.minor" (hex numbers, as the registry writes versions).
std::string TypeLibVersionKey(const GUID& libid, WORD major, WORD minor);
// The key whose default value is the file the library `attr` describes is registered for
// (TypeLib\{libid}\major.minor\lcid\linux64).
std::string TypeLibPathKey(const TLIBATTR& attr);
std::string VersionText(WORD major, WORD minor);

}  // namespace vantry::com
