// vantry: reads and writes one setting of a settings file from the shell, through the component
// (see Usage below). Exit status 0 on success, 1 when the component reports a failure or the
// value did not land, 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/vantry/settings_commands.h"
#include "vantry/com.h"

namespace {

constexpr const char* kUsage = R"usage(Usage:
  vantry get FILE APP SECTION KEY [DEFAULT]
  vantry set FILE APP SECTION KEY VALUE
  vantry --help

Reads or writes one setting of the XML settings file FILE, through the Vantry component
(Vantry.cVantry), called late-bound the way a script calls it. Settings are addressed by
application, section and key; the names ignore letter case and surrounding spaces.

  get   prints the value followed by a newline; DEFAULT (or nothing) when the key is missing.
        The file is not created: a missing FILE is an error.
  set   stores VALUE, creating FILE and the missing levels, then reads it back through a fresh
        instance to confirm it was saved.

The component must be registered first, in the registry file named by the environment variable
COM_REGISTRY (default: $XDG_CONFIG_HOME/vantry-com/registry, i.e. ~/.config/vantry-com/registry):
  comtool register build/dev/server/Vantry.so

Examples:
  export COM_REGISTRY=$PWD/build/dev/registry
  vantry set settings.xml MyApp Window Left 120
  vantry get settings.xml myapp window left        # prints 120
  vantry get settings.xml MyApp Window Top 0       # prints 0: the key is missing

Exit status: 0 success; 1 failure, with one line on standard error holding the status, the
component's source and description (e.g. "vantry: 0x800A0035 Vantry: File not found (x.xml)");
2 usage error.
)usage";

int UsageError(const char* problem) {
  std::fprintf(stderr, "vantry: %s\n%s", problem, kUsage);
  return 2;
}

int Run(const std::vector<std::string>& args) {
  using namespace vantry::tools;
  const std::string& command = args[0];
  if (command == "get") {
    if (args.size() != 5 && args.size() != 6) return UsageError("get takes 4 or 5 arguments");
    const std::string fallback = args.size() == 6 ? args[5] : std::string();
    const std::string value = GetValue(args[1], args[2], args[3], args[4], fallback);
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (command == "set") {
    if (args.size() != 6) return UsageError("set takes 5 arguments");
    SetValue(args[1], args[2], args[3], args[4], args[5]);
    return 0;
  }
  return UsageError(("unknown command: " + command).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  CoInitialize(nullptr);
  int status = 1;
  try {
    status = Run(args);
    // Output that never reached its reader (a full disk) is no result.
    if (status == 0 && std::fflush(stdout) != 0) {
      std::fprintf(stderr, "vantry: cannot write to standard output: %s\n", std::strerror(errno));
      status = 1;
    }
  } catch (const std::exception& error) {
    // A ComError's text is already the one line: status, source and description.
    std::fprintf(stderr, "vantry: %s\n", error.what());
  }
  CoUninitialize();
  return status;
}
