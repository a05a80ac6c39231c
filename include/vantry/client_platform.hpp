// The platform's part of vantry/client.hpp, on Linux: which file serves a class and how a person
// registers it (comtool, over our runtime's registry). Windows has a file of the same name in
// include/windows/vantry, found ahead of this one there. Header-only, like client.hpp.
#ifndef VANTRY_CLIENT_PLATFORM_HPP
#define VANTRY_CLIENT_PLATFORM_HPP

#include <string>
#include <string_view>

#include "vantry/com_api.h"
#include "vantry/com_registry.h"
#include "vantry/vantry_constants.h"

namespace vantry {

// The real path of the server module `file_name` ("Vantry.so") installed with the runtime, or
// "MODULE" when there is none (a runtime used from its build tree).
inline std::string InstalledServer(const char* file_name) {
  char* path = nullptr;
  if (FAILED(ComRegGetInstalledServer(file_name, &path))) return "MODULE";
  std::string found = path;
  CoTaskMemFree(path);
  return found;
}

// The module file that serves `prog_id`, as a registration command names it: the installed
// Vantry.so for Vantry.cVantry, else "MODULE".
inline std::string ServingModule(std::string_view prog_id) {
  return prog_id == VANTRY_PROG_ID ? InstalledServer("Vantry.so") : std::string("MODULE");
}

// The command that registers `module`.
inline std::string RegistrationCommand(const std::string& module) {
  return "comtool register " + module;
}

}  // namespace vantry

#endif  // VANTRY_CLIENT_PLATFORM_HPP
