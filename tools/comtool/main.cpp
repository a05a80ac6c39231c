// comtool: registers component server modules and shows what they carry (see Usage below).
// Exit status 0 on success, 1 when the operation fails, 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/resources/resources.h"
#include "tools/common/com_client.h"
#include "tools/comtool/registration.h"
#include "tools/comtool/resources_text.h"
#include "tools/comtool/typelib_text.h"

namespace {

constexpr const char* kUsage = R"usage(Usage:
  comtool register MODULE     register the server module (calls its DllRegisterServer)
  comtool unregister MODULE   remove its registration (calls its DllUnregisterServer)
  comtool typelib MODULE      print the module's type library: identifiers, versions, flags,
                              members with dispatch ids, parameters, defaults, help strings
  comtool resources MODULE    print the module's string table and version block
  comtool --help

MODULE is the file of an in-process server, e.g. build/dev/server/Vantry.so. Registration is
kept in the registry file named by the environment variable COM_REGISTRY (default:
$XDG_CONFIG_HOME/vantry-com/registry, i.e. ~/.config/vantry-com/registry). Registering a module
replaces whatever another module registered under the same identifiers.

Example:
  export COM_REGISTRY=$PWD/build/dev/registry
  comtool register build/dev/server/Vantry.so
  comtool typelib build/dev/server/Vantry.so

Exit status: 0 success; 1 failure, with one line on standard error; 2 usage error.
)usage";

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "comtool: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int Run(const std::string& command, const std::string& module) {
  using namespace vantry::tools;
  if (command == "register" || command == "unregister") {
    const std::string path = ModulePath(module);
    const bool add = command == "register";
    CallRegistrationEntry(path, add ? "DllRegisterServer" : "DllUnregisterServer");
    std::printf("%s %s %s\n", add ? "registered" : "unregistered", path.c_str(),
                (add ? "in " + RegistryPath() : "from " + RegistryPath()).c_str());
    return 0;
  }
  if (command == "typelib") {
    const vantry::Bstr path(ModulePath(module));
    vantry::ComPtr<ITypeLib> lib;
    const HRESULT status = LoadTypeLib(path.get(), lib.Put());
    if (FAILED(status)) throw vantry::ComError(status, module, "cannot load its type library");
    std::fputs(TypeLibText(*lib.get()).c_str(), stdout);
    return 0;
  }
  if (command == "resources") {
    std::fputs(ResourcesText(vantry::resources::ResourceSet::FromFile(module)).c_str(), stdout);
    return 0;
  }
  return UsageError("unknown command: " + command);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() != 2) return UsageError("expected a command and a module file");
  int status = 1;
  try {
    status = Run(args[0], args[1]);
    // Output that never reached its reader (a full disk) is no result.
    if (status == 0 && std::fflush(stdout) != 0) {
      std::fprintf(stderr, "comtool: cannot write to standard output: %s\n", std::strerror(errno));
      status = 1;
    }
  } catch (const std::exception& error) {
    // A ComError's text is already the one line (status, source, description); the resources
    // layer raises errors whose text names the file.
    std::fprintf(stderr, "comtool: %s\n", error.what());
  }
  return status;
}
