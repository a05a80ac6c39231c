// The history workload: many clients (the library, the component from C, the shell tool) writing
// one settings file over a small universe of keys with a unique value per write, readers
// re-opening it in a loop and a chaos process replacing and editing it with tools that take no
// lock; every process appends what it did to a log of its own (history_log.h). Test code only;
// the driver forks, so it runs on the main thread before any other thread starts.
#pragma once

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/history/history_log.h"

namespace vantry::history {

// The universe: 2 applications x 2 sections x 3 keys, named as the logs name them.
inline const std::vector<std::string> kApps = {"a0", "a1"};
inline const std::vector<std::string> kSections = {"s0", "s1"};
inline const std::vector<std::string> kKeys = {"k0", "k1", "k2"};
// A key name that is no element name: every write of it is refused.
inline constexpr const char* kRefusedKey = "9bad";

// The chaos steps, by the name the logs give them (chaos:NAME).
inline const std::vector<std::string> kChaosSteps = {"rm", "recreate", "restore", "edit",
                                                     "inplace"};

struct RunOptions {
  std::string folder;           // the run's folder: settings.xml, the *.log files, chaos/
  std::string tool;             // the vantry shell tool
  int library = 3;              // writers through vantry::settings_file
  int c = 2;                    // writers through the component from C
  int shell = 2;                // writers through the shell tool
  int readers = 2;              // readers re-opening the file in a loop
  int ops = 50;                 // the least operations of each writer
  double seconds = 2;           // the least time the writers run
  std::set<std::string> chaos;  // the chaos steps taken; none: no chaos process
  int chaos_pause_ms = 20;      // the chaos process pauses this long, up to 100 ms more, per step
  unsigned seed = 1;
  bool start_missing = false;  // the writers create the file (else it holds an empty root)
  bool batch_deletes = true;   // batches delete too (else they only set)
  // Writers that are programs of their own (a Windows client under Wine, say), each a shell
  // command run as writer ext<i>: it finds the file in $VANTRY_HISTORY_FILE, appends its log
  // lines (process name $VANTRY_HISTORY_PROCESS) to $VANTRY_HISTORY_LOG, and runs at least
  // $VANTRY_HISTORY_OPS operations and $VANTRY_HISTORY_SECONDS seconds.
  std::vector<std::string> clients;
};

// The settings file of a run.
std::string SettingsFile(const RunOptions& options);

// Appends operations to the log of one process (FOLDER/PROCESS.log), a line each, flushed at once.
class LogFile {
 public:
  LogFile(const std::string& folder, const std::string& process);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  const std::string& process() const { return process_; }
  // Writes `op` with this log's process name.
  void Add(Operation op);
  // Writes a comment line (# text), which the checker skips.
  void Comment(const std::string& text);

 private:
  std::string process_;
  std::FILE* file_;
};

// One random change over the universe: mostly sets (of `value`), some key, section and
// application deletes (unless `sets_only`); now and then a set of kRefusedKey.
Change RandomChange(std::mt19937& random, const std::string& value, bool sets_only = false);

// The universe's keys that `file` holds, as changes with values; raises vantry::error when the
// file does not load.
std::vector<Change> Content(const std::string& file);

// Whether the run's stop file exists: readers and the chaos process end when it does.
bool Stopped(const RunOptions& options);

// The bodies of the forked processes; each returns its exit code.
int RunLibraryWriter(const RunOptions& options, const std::string& process, unsigned seed);
int RunCWriter(const RunOptions& options, const std::string& process, unsigned seed);
int RunShellWriter(const RunOptions& options, const std::string& process, unsigned seed);
int RunReader(const RunOptions& options, const std::string& process, unsigned seed);
int RunChaos(const RunOptions& options, const std::string& process, unsigned seed);

// Runs the whole workload in options.folder (which must exist, holding a registry in which the
// component is registered, named by COM_REGISTRY) and logs the final content as final.log.
// Returns false, saying why on standard error, when a process failed to run.
bool RunWorkload(const RunOptions& options);

}  // namespace vantry::history
