// comtool unregister of a module file that no longer exists: the module cannot be loaded to
// unregister itself, so the keys that name its file are found in the registry and removed in one
// transaction. Part of tools/comtool. One thread.
#pragma once

#include <string>

#include "vantry/com.h"

namespace vantry::tools {

// What ForgetModuleFile removed.
struct Forgotten {
  size_t classes = 0;    // classes whose server was the file
  size_t libraries = 0;  // type library versions whose module was the file
};

// Removes from the registry file of `scope` (written through COM_REGISTRY, which the caller has
// pointed at that file) every class whose server is `path`, each programmatic identifier that
// still names such a class, each type library version registered from `path` and the interfaces
// that version described: what DllUnregisterServer of that file removes. Keys that another module
// registered stay. Raises ComError when the file cannot be read or written.
Forgotten ForgetModuleFile(ComRegScope scope, const std::string& path);

}  // namespace vantry::tools
