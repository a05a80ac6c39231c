// The history workload: many clients (the library, the component from C, the shell tool) writing
// one settings file over a small universe of keys with a unique value per write, readers
// re-opening it in a loop and a chaos process replacing and editing it with tools that take no
// lock; every process appends what it did to a log of its own (history_log.h). Test code only;
// the driver forks, so it runs on the main thread before any other thread starts.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tests/history/writer.h"

namespace vantry::history {

// The chaos steps, by the name the logs give them (chaos:NAME).
inline const std::vector<std::string> kChaosSteps = {"rm", "recreate", "restore", "edit",
                                                     "inplace"};

// A run: its writers (WriterOptions::folder the run's folder: settings.xml, the *.log files,
// chaos/), readers and chaos process.
struct RunOptions : WriterOptions {
  std::string tool;             // the vantry shell tool
  int library = 3;              // writers through vantry::settings_file
  int c = 2;                    // writers through the component from C
  int shell = 2;                // writers through the shell tool
  int readers = 2;              // readers re-opening the file in a loop
  std::set<std::string> chaos;  // the chaos steps taken; none: no chaos process
  int chaos_pause_ms = 20;      // the chaos process pauses this long, up to 100 ms more, per step
  unsigned seed = 1;
  bool start_missing = false;  // the writers create the file (else it holds an empty root)
  // Writers that are programs of their own (a Windows client under Wine, say), each a shell
  // command run as writer ext<i>: it finds the file in $VANTRY_HISTORY_FILE, appends its log
  // lines (process name $VANTRY_HISTORY_PROCESS) to $VANTRY_HISTORY_LOG, and runs at least
  // $VANTRY_HISTORY_OPS operations and $VANTRY_HISTORY_SECONDS seconds; it may seed its choices
  // with $VANTRY_HISTORY_SEED and batches delete only when $VANTRY_HISTORY_BATCH_DELETES is 1.
  std::vector<std::string> clients;
};

// The settings file of a run.
std::string SettingsFile(const RunOptions& options);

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
