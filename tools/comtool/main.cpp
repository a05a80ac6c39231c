// comtool: registers component server modules and shows what they carry (see Usage below).
// Exit status 0 on success, 1 when the operation fails, 2 for a usage error.
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/resources/resources.h"
#include "tools/common/com_client.h"
#include "tools/comtool/forget_module.h"
#include "tools/comtool/registration.h"
#include "tools/comtool/registry_view.h"
#include "tools/comtool/resources_text.h"
#include "tools/comtool/typelib_text.h"

namespace {

// The options and exit codes described here are decided in Register, Run and main, so a change
// there needs the same change in this text.
constexpr const char* kUsage = R"usage(Usage:
  comtool register [--system] MODULE     register the server module (calls its
                                         DllRegisterServer)
  comtool unregister [--system] MODULE   remove the registrations that name this module file
                                         (calls its DllUnregisterServer; for a file deleted
                                         since, removes the keys that name it); fails when
                                         there are none
  comtool list                  show the classes registered in each registry file
  comtool typelib MODULE        print the module's type library: identifiers, versions, flags,
                                members with dispatch ids, parameters, defaults, help strings
  comtool resources MODULE      print the module's string table and version block
  comtool --help

MODULE is the file of an in-process server, e.g. /usr/local/lib/vantry/Vantry.so or
build/dev/server/Vantry.so. Two registry files are read, the user's first:
  the user's     COM_REGISTRY, else $XDG_CONFIG_HOME/vantry-com/registry
                 (i.e. ~/.config/vantry-com/registry)
  the system's   the installation's <sysconfdir>/vantry-com/registry (COM_SYSTEM_REGISTRY
                 overrides it), read by every user
A class registered in the user's file hides the system's registration of that class.
Registration writes the user's file; --system writes the system's (usually as root).
Registering a module replaces whatever another module registered under the same identifiers,
and names the module whose registration it replaced.

Example:
  export COM_REGISTRY=$PWD/build/dev/registry
  comtool register build/dev/server/Vantry.so
  comtool list
  comtool typelib build/dev/server/Vantry.so

Exit status: 0 success; 1 failure (or nothing to unregister), with one line on standard
error saying which file and what is wrong; 2 usage error.
)usage";

// Returns the exit status as well as printing, so that callers can end with `return
// UsageError(...)`.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "comtool: %s (see comtool --help)\n", problem.c_str());
  return 2;
}

// Words for a failure the module reported without any.
std::string Explained(const vantry::ComError& error, const std::string& module) {
  // A description from the module wins; the words below are chosen by status only when there is
  // none.
  if (!error.description().empty()) return vantry::tools::ErrorLine(error);
  const char* words = nullptr;
  switch (error.status()) {
    case SELFREG_E_CLASS:
      words = "the module could not write its classes to the registry";
      break;
    case SELFREG_E_TYPELIB:
      words = "the module's type library cannot be read";
      break;
    default:
      words = "the module's registration entry point failed";
  }
  // The module goes in as the source. When it is a path with a slash, ErrorLine puts it first:
  // "/lib/M.so: the module's type library cannot be read [status ...]".
  return vantry::tools::ErrorLine(vantry::ComError(error.status(), module, words));
}

// Serves both commands in a fixed order: settle the path and the registry file, make sure there is
// something to unregister, then change the registry and report. Returns 0 or 1 itself; errors
// raised outside the try block go up to main.
int Register(const std::string& command, const std::string& module, bool system) {
  using namespace vantry::tools;
  // Run passes only "register" or "unregister", so anything but the first means unregister.
  const bool add = command == "register";
  // A module deleted since it was registered cannot unregister itself: its keys are found by path.
  const std::string missing = add ? "" : MissingModulePath(module);
  // `missing` stays empty for register and for a file that still exists; otherwise it already
  // holds the path to look for.
  const std::string path = missing.empty() ? ModulePath(module) : missing;
  // The runtime writes the file COM_REGISTRY names.
  if (system) ::setenv("COM_REGISTRY", ScopePath(COM_REG_SYSTEM).c_str(), 1);
  const ComRegScope scope = system ? COM_REG_SYSTEM : COM_REG_USER;
  const std::string registry = ScopePath(scope);
  // Done before anything is loaded or written, so a module without a class in this file ends with
  // status 1 and the registry as it was. Only the chosen scope is searched: a class registered in
  // the system's file is not found without --system.
  if (!add) {
    const std::vector<Registration> all = Registrations(scope);
    if (std::none_of(all.begin(), all.end(),
                     [&](const Registration& r) { return ServesModule(r.server, path); })) {
      std::fprintf(stderr, "comtool: nothing to unregister: no class in %s names %s\n",
                   registry.c_str(), path.c_str());
      return 1;
    }
  }
  // Stands ahead of both ways of changing the registry, so an error raised here reaches main with
  // nothing changed.
  CheckWritable();
  // With the file gone there is no entry point to call, so this branch edits the keys directly and
  // returns before the module would be loaded.
  if (!missing.empty()) {
    const Forgotten gone = ForgetModuleFile(scope, path);
    std::printf(
        "unregistered %s from %s (the file no longer exists: removed %zu class and %zu "
        "type library registrations that name it)\n",
        path.c_str(), registry.c_str(), gone.classes, gone.libraries);
    return 0;
  }
  // What the file held before, so a registration that pointed elsewhere is named when replaced.
  const std::vector<Registration> before = add ? Registrations(scope) : std::vector<Registration>();
  // Caught here rather than in main because the module's path, which Explained needs for an error
  // without a text, is known here.
  try {
    CallRegistrationEntry(path, add ? "DllRegisterServer" : "DllUnregisterServer");
  } catch (const vantry::ComError& error) {
    std::fprintf(stderr, "comtool: %s\n", Explained(error, path).c_str());
    return 1;
  }
  std::printf("%s %s %s %s\n", add ? "registered" : "unregistered", path.c_str(),
              add ? "in" : "from", registry.c_str());
  // Reads the registry again and compares it with `before` by class identifier. If a class pointed
  // at /old/V.so and now points at `path`, one line names /old/V.so. Registering the same module
  // twice prints no such line, since the old server already was this module, and neither does a
  // class that had no entry before.
  if (add) {
    for (const Registration& now : Registrations(scope)) {
      if (!ServesModule(now.server, path)) continue;
      for (const Registration& old : before) {
        if (old.clsid == now.clsid && !ServesModule(old.server, path)) {
          std::printf("replaced the registration of %s %s that pointed at %s\n", old.name.c_str(),
                      old.clsid.c_str(), old.server.c_str());
        }
      }
    }
  }
  return 0;
}

// Needs at least one argument, which main has made sure of. Usage errors come back as 2, while
// failures of the work itself are mostly thrown for main to print.
int Run(const std::vector<std::string>& args) {
  using namespace vantry::tools;
  const std::string& command = args[0];
  // Only register and unregister know an option; a MODULE that starts with "-" is given as ./-x.
  const bool system = (command == "register" || command == "unregister") && args.size() > 1 &&
                      args[1] == "--system";
  // Starts after the command, and after --system where that was accepted. So "typelib --system
  // M.so" and "register M.so --system" are both refused as an unknown option, while a lone "-" is
  // one character long and passes as a module name.
  for (size_t i = system ? 2 : 1; i < args.size(); ++i) {
    if (args[i].size() > 1 && args[i][0] == '-') {
      return UsageError(command + ": unknown option " + args[i]);
    }
  }
  if (command == "list") {
    if (args.size() != 1) return UsageError("list takes no arguments");
    std::fputs(ListText().c_str(), stdout);
    return 0;
  }
  if (command == "register" || command == "unregister") {
    // The count includes the command: "register --system M.so" is 3 and "register M.so" is 2.
    // "register --system" alone is 2 where 3 are expected, so the option is not taken for a
    // module.
    if (args.size() != (system ? 3u : 2u))
      return UsageError("expected " + command + " [--system] MODULE");
    return Register(command, args.back(), system);
  }
  // The commands left each take one module, so the count is checked once for them. An unknown
  // command gets this message too when its count is wrong, as in "comtool foo", and the last
  // line's message only with exactly one argument.
  if (args.size() != 2) return UsageError("expected a command and a module file");
  const std::string& module = args[1];
  if (command == "typelib") {
    const vantry::Bstr path(ModulePath(module));
    vantry::ComPtr<ITypeLib> lib;
    const HRESULT status = LoadTypeLib(path.get(), lib.Put());
    // The source is the module as typed, not the resolved path: with a slash in it the name leads
    // the error line, without one it stands in the brackets.
    if (FAILED(status)) throw vantry::ComError(status, module, "cannot load its type library");
    std::fputs(TypeLibText(*lib.get()).c_str(), stdout);
    return 0;
  }
  if (command == "resources") {
    // The resource reader gets the name as typed, without ModulePath, and no COM call is made in
    // this branch.
    std::fputs(ResourcesText(vantry::resources::ResourceSet::FromFile(module)).c_str(), stdout);
    return 0;
  }
  return UsageError("unknown command: " + command);
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, so args[0] is the command.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("expected a command");
  // Handled before Run, which would take "--help" for a command and ask for a module file.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    if (args.size() > 1) return UsageError(args[0] + " takes no arguments");
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Starts as failure, so the catch blocks below only have to print: an exception leaves it at 1.
  int status = 1;
  try {
    status = Run(args);
    // Output that never reached its reader (a full disk) is no result.
    if (status == 0 && std::fflush(stdout) != 0) {
      std::fprintf(stderr, "comtool: cannot write to standard output: %s\n", std::strerror(errno));
      status = 1;
    }
  } catch (const vantry::ComError& error) {
    std::fprintf(stderr, "comtool: %s\n", vantry::tools::ErrorLine(error).c_str());
  } catch (const std::exception& error) {
    // The resources layer raises errors whose text names the file.
    std::fprintf(stderr, "comtool: %s\n", error.what());
  }
  return status;
}
