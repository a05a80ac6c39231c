// vantry_history: runs the history workload against one settings file and checks what every
// process logged (run), or checks the logs of a run made elsewhere (check FOLDER), for instance
// one that other clients joined by writing *.log files of their own. Exit 0 when no violation.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/history/checker.h"
#include "tests/history/spawn.h"
#include "tests/history/workload.h"

namespace {

using vantry::history::Kind;

// Parses the command line and carries out one of two commands that both end in Check, which reads
// the logs of a folder, prints the verdict and the figures and gives the exit code. Run first
// settles the options, then the folder, the registry and the component's registration, and starts
// the workload last, as each step needs the one before. The exit code is 0 for a pass, 1 for a
// violation or an undecided key, and 2 when the command line, the setup or the reading of the logs
// failed.
constexpr const char* kUsage =
    "usage: vantry_history run [--dir FOLDER] [--seconds S] [--ops N] [--library N] [--c N]\n"
    "                          [--shell N] [--readers N] [--chaos all|none|STEP,...] [--seed N]\n"
    "                          [--start-missing] [--no-batch-deletes] [--client COMMAND]...\n"
    "                          [--chaos-pause MS] [--search-seconds S]\n"
    "       vantry_history check FOLDER [--search-seconds S]\n"
    "--chaos-pause: the least pause between chaos steps (20; up to 100 ms more at random)\n"
    "--search-seconds: what the search of all keys may spend before it gives up (30)\n"
    "chaos steps: rm, recreate, restore, edit, inplace\n";

// The counts the figures line gives.
std::string Figures(const std::vector<vantry::history::Operation>& ops,
                    const vantry::history::Verdict& verdict) {
  std::set<std::string> processes;
  std::map<std::string, int> chaos;
  int writes = 0, failed = 0, reads = 0, opens = 0, chaos_steps = 0;
  for (const auto& op : ops) {
    // The final line describes the file after the run and is not the work of a client, so its
    // process is not counted.
    if (op.kind != Kind::kFinal) processes.insert(op.process);
    // The conditional picks the counter that is raised. Three good writes and one failed one print
    // as "4 writes (1 failed)".
    if (op.kind == Kind::kWrite) (op.ok ? writes : failed)++;
    if (op.kind == Kind::kRead) ++reads;
    if (op.kind == Kind::kOpen) ++opens;
    if (op.kind == Kind::kChaos) {
      ++chaos_steps;
      // Drops the six characters of "chaos:", which KindOf has required of this kind, and leaves
      // the step's name.
      ++chaos[op.verb.substr(6)];
    }
  }
  std::map<std::string, int> by_kind;
  for (const auto& v : verdict.violations) ++by_kind[vantry::history::KindName(v.kind)];
  std::ostringstream out;
  out << "[ figures  ] " << processes.size() << " processes; " << writes + failed << " writes ("
      << failed << " failed), " << opens << " opens, " << reads << " reads; " << chaos_steps
      << " chaos steps (";
  // Empty before the first name and a comma after it, so the list has no stray separator.
  const char* separator = "";
  for (const auto& [name, count] : chaos) {
    out << separator << name << " " << count;
    separator = ", ";
  }
  out << "); " << verdict.violations.size() << " violations";
  for (const auto& [name, count] : by_kind) out << ", " << name << " " << count;
  out << "\n";
  return out.str();
}

int Check(const std::string& folder, const vantry::history::CheckLimits& limits) {
  const std::vector<vantry::history::Operation> ops = vantry::history::ReadFolder(folder);
  const vantry::history::Verdict verdict = vantry::history::Check(ops, limits);
  std::cout << vantry::history::Describe(verdict) << Figures(ops, verdict);
  // An undecided key fails the check as well, since its remaining reads were not explained.
  return verdict.violations.empty() && verdict.undecided.empty() ? 0 : 1;
}

// The set drops repeats and the order given: "rm,edit,rm" yields two steps. An empty list yields
// none, as "none" does.
std::set<std::string> ChaosSteps(const std::string& list) {
  if (list == "all")
    return {vantry::history::kChaosSteps.begin(), vantry::history::kChaosSteps.end()};
  std::set<std::string> steps;
  if (list == "none") return steps;
  std::istringstream in(list);
  for (std::string step; std::getline(in, step, ',');) {
    if (std::find(vantry::history::kChaosSteps.begin(), vantry::history::kChaosSteps.end(), step) ==
        vantry::history::kChaosSteps.end()) {
      // Raised while the options are parsed, so a misspelt step ends the program before a folder
      // is made or a client started.
      throw std::invalid_argument("unknown chaos step " + step);
    }
    steps.insert(step);
  }
  return steps;
}

int Run(int argc, char** argv) {
  vantry::history::RunOptions options;
  vantry::history::CheckLimits limits;
  options.tool = VANTRY_TOOL;
  options.chaos = ChaosSteps("all");
  // Stays true unless --dir is given; it decides both whether a temporary folder is made and
  // whether the folder may be deleted at the end.
  bool own_folder = true;
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    // These two take no value, so they must be handled before the test below that demands one. The
    // one comparison serves both: it yields true for start_missing and false for batch_deletes.
    if (name == "--start-missing" || name == "--no-batch-deletes") {
      (name == "--start-missing" ? options.start_missing : options.batch_deletes) =
          name == "--start-missing";
      continue;
    }
    if (i + 1 == argc) throw std::invalid_argument(name + " needs a value");
    // Advances the loop's index past the value, which is taken as it is even if it looks like an
    // option.
    const std::string value = argv[++i];
    if (name == "--dir") {
      options.folder = value;
      own_folder = false;
    } else if (name == "--seconds") {
      // The std::sto functions raise on text that is no number, which main reports with exit code
      // 2.
      options.seconds = std::stod(value);
    } else if (name == "--ops") {
      options.ops = std::stoi(value);
    } else if (name == "--library") {
      options.library = std::stoi(value);
    } else if (name == "--c") {
      options.c = std::stoi(value);
    } else if (name == "--shell") {
      options.shell = std::stoi(value);
    } else if (name == "--readers") {
      options.readers = std::stoi(value);
    } else if (name == "--chaos") {
      options.chaos = ChaosSteps(value);
    } else if (name == "--client") {
      // Appends where the other options replace, so --client may be given several times.
      options.clients.push_back(value);
    } else if (name == "--seed") {
      options.seed = static_cast<unsigned>(std::stoul(value));
    } else if (name == "--chaos-pause") {
      options.chaos_pause_ms = std::stoi(value);
    } else if (name == "--search-seconds") {
      limits.search_seconds = std::stod(value);
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  // Done after all options are read, so that a bad one leaves no empty folder behind.
  if (own_folder) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantry-history-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, which is why it gets the string's own buffer;
    // afterwards pattern holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
    options.folder = pattern;
  }
  // Needed for a --dir that does not exist yet; for a folder just made it changes nothing.
  std::filesystem::create_directories(options.folder);
  // The run's own registry, and no machine-wide one.
  ::setenv("COM_REGISTRY", (options.folder + "/registry").c_str(), 1);
  ::setenv("COM_SYSTEM_REGISTRY", (options.folder + "/no-system-registry").c_str(), 1);
  // Comes after the registry variables are set and before the workload, whose C clients need the
  // component registered.
  const auto registered = vantry::history::RunProgram({COMTOOL_TOOL, "register", VANTRY_MODULE},
                                                      options.folder + "/register.stderr");
  if (registered.code != 0) {
    std::cerr << "cannot register the component: " << registered.errors;
    return 2;
  }
  // A workload that did not succeed is not checked, and its folder stays.
  if (!vantry::history::RunWorkload(options)) return 2;
  const int verdict = Check(options.folder, limits);
  // Deletes the folder only after a pass and only if it was made here. A failed run keeps its logs
  // for study, and a --dir folder is kept in either case.
  if (verdict == 0 && own_folder) {
    std::filesystem::remove_all(options.folder);
  } else {
    std::cout << "the run's files: " << options.folder << "\n";
  }
  return verdict;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Without arguments the command is empty, matches nothing below and ends at the usage text.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "run") return Run(argc, argv);
    // The empty braces stand for the default limits.
    if (command == "check" && argc == 3) return Check(argv[2], {});
    if (command == "check" && argc == 5 && std::string(argv[3]) == "--search-seconds") {
      vantry::history::CheckLimits limits;
      limits.search_seconds = std::stod(argv[4]);
      return Check(argv[2], limits);
    }
  } catch (const std::exception& e) {
    std::cerr << "vantry_history: " << e.what() << "\n";
    return 2;
  }
  // Reached by an unknown command or by a check with the wrong number of arguments; bad options of
  // run raise instead.
  std::cerr << kUsage;
  return 2;
}
