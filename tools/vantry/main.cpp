// vantry: reads, writes, removes and lists settings of a settings file from the shell, through
// the component (see Usage below). Exit status 0 on success (a missing key with a DEFAULT
// included); 1 when a key is missing without one, nothing was removed, or the component reports
// a failure; 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/com_client.h"
#include "tools/vantry/settings_commands.h"
#include "vantry/com.h"

namespace {

constexpr const char* kUsage = R"usage(Usage:
  vantry get FILE APP SECTION KEY [DEFAULT]
  vantry set FILE APP SECTION KEY VALUE
  vantry unset FILE APP [SECTION [KEY]]
  vantry list [-z|--null] FILE [APP [SECTION]]
  vantry --help | --version

Reads and writes the settings of the XML settings file FILE through the Vantry component
(Vantry.cVantry), called late-bound the way a script calls it. Settings are addressed by
application, section and key; the names ignore letter case and surrounding spaces.

  get    prints the value followed by a newline. A missing key prints DEFAULT (with a newline)
         and exits 0 when DEFAULT is given; without one it prints nothing and exits 1. A
         missing FILE holds no keys; it is not created, but the names are still checked. A
         FILE that cannot be reached (in a folder that may not be searched) is an error, not a
         missing file.
  set    stores VALUE, creating FILE and the missing levels. Exits 0 only when the value is
         stored; otherwise the component's reason (a name that is no element name, a value XML
         cannot hold, a file that cannot be written).
  unset  removes the key, or the whole section when KEY is not given, or the whole application
         when neither is. A SECTION or KEY given blank is a usage error: it names nothing. Exits
         1 when there was nothing to remove.
  list   prints the applications of FILE, the sections of APP, or the keys of SECTION as
         APP/SECTION/KEY=VALUE (APP and SECTION as given), one per line; with -z (--null) each
         record ends with a NUL instead, for values holding line ends. A missing FILE lists
         nothing.

Each name becomes an XML element name: letters, digits, ".", "-" and "_", starting with a
letter or "_" (no space inside, no colon), at most 50000 bytes; "/" inside a name adds a level. A
name of nothing but slashes and spaces ("/") is a usage error in every command: it names no
level. Every argument must be UTF-8 text. Options come before FILE (for list, anywhere before "--"); an
unknown one is a usage error, so a FILE that starts with "-" follows "--".

The component must be registered first, in the user's registry file, named by the environment
variable COM_REGISTRY (default: $XDG_CONFIG_HOME/vantry-com/registry, i.e.
~/.config/vantry-com/registry), or in the installation's machine-wide one (comtool --help):
  comtool register build/dev/server/Vantry.so

Examples:
  export COM_REGISTRY=$PWD/build/dev/registry
  vantry set settings.xml MyApp Window Left 120
  vantry get settings.xml myapp window left        # prints 120
  vantry get settings.xml MyApp Window Top 0       # prints 0, the DEFAULT: the key is missing
  vantry get settings.xml MyApp Window Top         # prints nothing and exits 1
  vantry list settings.xml MyApp Window            # prints MyApp/Window/left=120
  vantry unset settings.xml MyApp Window           # removes the section

Exit status: 0 success (a missing key with a DEFAULT included); 1 a missing key without a
DEFAULT, nothing to remove, or a failure. A failure prints one line on standard error: the
reason and the file first, then the component's source and the status, e.g.
"vantry: Path not found: cannot open the folder of '/no/x.xml' (No such file or directory)
[XMLDocument, status 0x800A004C]". 2 usage error.
)usage";

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "vantry: %s (see vantry --help)\n", problem.c_str());
  return 2;
}

void Print(const std::string& text, char end) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc(end, stdout);
}

// What a command was given: its operands, the -z (--null) option of list, or a usage problem.
struct Arguments {
  std::vector<std::string> operands;
  bool null = false;
  std::string problem;  // empty when there is none
};

// Takes options until "--" (which goes): for list anywhere before it, for the other commands only
// before FILE, since a VALUE or a DEFAULT may start with "-". There, anything else that starts
// with "-" is an unknown option, never a name: a FILE that starts with "-" follows "--".
Arguments Parse(const std::string& command, const std::vector<std::string>& raw) {
  Arguments parsed;
  const bool list = command == "list";
  bool options = true;
  for (const std::string& arg : raw) {
    if (options && (list || parsed.operands.empty()) && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options = false;
      } else if (list && (arg == "-z" || arg == "--null")) {
        parsed.null = true;
      } else {
        parsed.problem = command + ": unknown option " + arg;
        return parsed;
      }
      continue;
    }
    parsed.operands.push_back(arg);
  }
  return parsed;
}

// The usage problem of optional names given blank (nothing but the spaces names ignore), as an
// empty shell variable gives them: `args[first + i]` is called `names[i]`, and leaving it out
// would `widen[i]`. A blank name names nothing, so it must not widen what a command covers.
// Empty when there is none.
std::string BlankName(const std::vector<std::string>& args, size_t first,
                      const std::vector<std::pair<const char*, const char*>>& names) {
  for (size_t i = 0; i < names.size() && first + i < args.size(); ++i) {
    if (args[first + i].find_first_not_of(' ') == std::string::npos) {
      return std::string(names[i].first) + " is blank: a blank name names nothing; omit it to " +
             names[i].second;
    }
  }
  return {};
}

// The usage problem of a name given as nothing but slashes and spaces ("/", "//", " / "), among
// `args[first]` onwards, called APP, SECTION and KEY in turn: its empty parts would be skipped,
// so it would stand for the level above, for reads, writes and removals alike. Empty when none.
std::string LevellessName(const std::vector<std::string>& args, size_t first) {
  const char* const names[] = {"APP", "SECTION", "KEY"};
  for (size_t i = 0; i < std::size(names) && first + i < args.size(); ++i) {
    const std::string& name = args[first + i];
    if (name.find('/') != std::string::npos && name.find_first_not_of(" /") == std::string::npos) {
      return std::string(names[i]) + " '" + name +
             "' names no level: it holds nothing but slashes and spaces";
    }
  }
  return {};
}

int Get(const std::vector<std::string>& args) {
  if (args.size() != 4 && args.size() != 5) {
    return UsageError("get takes FILE APP SECTION KEY [DEFAULT]");
  }
  const std::optional<std::string> value =
      vantry::tools::GetValue(args[0], args[1], args[2], args[3]);
  if (value) {
    Print(*value, '\n');
    return 0;
  }
  // A DEFAULT is the answer for a missing key, as `git config --default` gives it: the command
  // succeeded, so `x=$(vantry get ... 0)` goes on under `set -e`.
  if (args.size() == 5) {
    Print(args[4], '\n');
    return 0;
  }
  return 1;
}

int Set(const std::vector<std::string>& args) {
  if (args.size() != 5) return UsageError("set takes FILE APP SECTION KEY VALUE");
  vantry::tools::SetValue(args[0], args[1], args[2], args[3], args[4]);
  return 0;
}

int Unset(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 4) return UsageError("unset takes FILE APP [SECTION [KEY]]");
  const std::string blank = BlankName(
      args, 2, {{"SECTION", "remove the whole application"}, {"KEY", "remove the whole section"}});
  if (!blank.empty()) return UsageError(blank);
  const std::vector<std::string> names(args.begin() + 1, args.end());
  return vantry::tools::UnsetValue(args[0], names) ? 0 : 1;
}

int List(const std::vector<std::string>& args, bool null) {
  const char end = null ? '\0' : '\n';
  if (args.empty() || args.size() > 3) return UsageError("list takes [-z] FILE [APP [SECTION]]");
  const std::string blank = BlankName(
      args, 1, {{"APP", "list the applications"}, {"SECTION", "list the sections of APP"}});
  if (!blank.empty()) return UsageError(blank);
  const std::vector<std::string> names(args.begin() + 1, args.end());
  const auto entries = vantry::tools::ListSettings(args[0], names);
  for (const auto& [name, value] : entries) {
    if (names.size() == 2) {
      Print(names[0] + "/" + names[1] + "/" + name + "=" + value, end);
    } else {
      Print(name, end);
    }
  }
  return 0;
}

int Run(const std::string& command, const std::vector<std::string>& raw) {
  if (command != "get" && command != "set" && command != "unset" && command != "list") {
    return UsageError("unknown command: " + command);
  }
  const Arguments parsed = Parse(command, raw);
  if (!parsed.problem.empty()) return UsageError(parsed.problem);
  const std::vector<std::string>& args = parsed.operands;
  // Every command's operands after FILE start with the names APP, SECTION and KEY.
  const std::string levelless = LevellessName(args, 1);
  if (!levelless.empty()) return UsageError(levelless);
  if (command == "get") return Get(args);
  if (command == "set") return Set(args);
  if (command == "unset") return Unset(args);
  return List(args, parsed.null);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty()) return UsageError("no command given");
  const std::string& command = all[0];
  const bool help = command == "--help" || command == "-h" || command == "help";
  if (help || command == "--version") {
    if (all.size() > 1) return UsageError(command + " takes no arguments");
    if (help) {
      std::fputs(kUsage, stdout);
    } else {
      std::printf("vantry %s\n", VANTRY_VERSION);
    }
    return 0;
  }
  // Text that is not UTF-8 would be changed on its way into the file: refuse it whole.
  for (size_t i = 0; i < all.size(); ++i) {
    if (!vantry::tools::IsUtf8(all[i])) {
      return UsageError("argument " + std::to_string(i + 1) + " is not valid UTF-8 text");
    }
  }
  CoInitialize(nullptr);
  int status = 1;
  try {
    status = Run(command, std::vector<std::string>(all.begin() + 1, all.end()));
    // Output that never reached its reader (a full disk) is no result.
    if (status != 2 && std::fflush(stdout) != 0) {
      std::fprintf(stderr, "vantry: cannot write to standard output: %s\n", std::strerror(errno));
      status = 1;
    }
  } catch (const vantry::ComError& error) {
    std::fprintf(stderr, "vantry: %s\n", vantry::tools::ErrorLine(error).c_str());
    status = 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantry: %s\n", error.what());
    status = 1;
  }
  CoUninitialize();
  return status;
}
