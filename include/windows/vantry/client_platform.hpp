// The platform's part of vantry/client.hpp, on Windows: which file serves a class and how a
// person registers it (regsvr32, which calls the module's DllRegisterServer). The Windows build
// puts include/windows ahead of include, so this file stands in for Linux's of the same name.
#ifndef VANTRY_CLIENT_PLATFORM_HPP
#define VANTRY_CLIENT_PLATFORM_HPP

#include <string>
#include <string_view>

#include "vantry/com_api.h"
#include "vantry/vantry_constants.h"

namespace vantry {

// The module file that serves `prog_id`, as a registration command names it: Vantry.dll for
// Vantry.cVantry, else "MODULE.dll".
inline std::string ServingModule(std::string_view prog_id) {
  return prog_id == VANTRY_PROG_ID ? "Vantry.dll" : "MODULE.dll";
}

// The command that registers `module` (give its full path, or run it in the module's folder).
inline std::string RegistrationCommand(const std::string& module) { return "regsvr32 " + module; }

}  // namespace vantry

#endif  // VANTRY_CLIENT_PLATFORM_HPP
