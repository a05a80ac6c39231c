// comtool list and the checks of register / unregister: the classes each registry file holds,
// read through the runtime's registry calls. Part of tools/comtool. One thread.
#pragma once

#include <string>
#include <vector>

#include "vantry/com.h"

namespace vantry::tools {

// One class as a registry file holds it.
struct Registration {
  std::string clsid;    // "{...}"
  std::string name;     // the class's readable name
  std::string prog_id;  // "" when none
  std::string server;   // InprocServer32: the module file
};

// The registry file of `scope` (COM_REG_USER or COM_REG_SYSTEM). Raises ComError.
std::string ScopePath(ComRegScope scope);

// The value `name` (nullptr: the default value) of `key` in the file of `scope`; "" when the key
// or value is missing. Raises ComError when the file cannot be read.
std::string ScopeValue(ComRegScope scope, const std::string& key, const char* name);

// The names of the keys directly below `key` in the file of `scope`, in file order. Raises
// ComError when the file cannot be read.
std::vector<std::string> ScopeSubKeys(ComRegScope scope, const std::string& key);

// The classes registered in the file of `scope`, in file order. Raises ComError with the cause
// when the file cannot be read.
std::vector<Registration> Registrations(ComRegScope scope);

// True when `server` (a registered module path) names the file `module` (an absolute, resolved
// path): equal after resolving links.
bool ServesModule(const std::string& server, const std::string& module);

// What `comtool list` prints: each file, then its classes; and for a class the user's file
// hides, a note saying so.
std::string ListText();

// Checks that the registry file writes go to can be locked, read and replaced (an empty
// transaction), so a failure is reported with its cause before a module is loaded. Raises
// ComError.
void CheckWritable();

}  // namespace vantry::tools
