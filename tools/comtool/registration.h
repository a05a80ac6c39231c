// comtool register / unregister: loads a server module and calls its self-registration entry
// point, as an installer does. Part of tools/comtool. One thread.
#pragma once

#include <string>

#include "vantry/com_types.h"

namespace vantry::tools {

// The module file's absolute path (symbolic links resolved). Raises ComError
// (CO_E_DLLNOTFOUND) when there is no such file.
std::string ModulePath(const std::string& module);

// `module` made absolute (".", ".." and repeated "/" removed) when no file of that name exists,
// as for a module deleted after it was registered; "" when there is one (or when its absence
// cannot be told, e.g. for want of permission).
std::string MissingModulePath(const std::string& module);

// Loads the module at `path` and calls its exported `entry_point` (DllRegisterServer or
// DllUnregisterServer). Raises ComError: CO_E_DLLNOTFOUND with
// the loader's message when the module cannot be loaded, CO_E_ERRORINDLL when it lacks the entry
// point, the status and error information when the call fails.
void CallRegistrationEntry(const std::string& path, const char* entry_point);

}  // namespace vantry::tools
