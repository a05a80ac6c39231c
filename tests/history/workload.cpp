// The workload's driver and what its processes share besides the writers' pieces (writer.cpp):
// the content of a file, the stop file.
#include "tests/history/workload.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "tests/reliability/child_process.h"
#include "vantry/settings_file.hpp"

namespace vantry::history {
namespace {

// Forks the processes of a run, waits for them in two groups and logs what the settings file holds
// at the end. The writers come to an end by themselves; the stop file is created only after that,
// and readers and chaos run until they see it. After the fork the processes share no memory and
// meet in the run's folder, through the settings file, the stop file and their logs. A failed
// child makes the result false, but the final content is still logged if it loads.
constexpr unsigned kProcessTimeoutSeconds = 1800;

std::string StopFile(const RunOptions& options) { return options.folder + "/stop"; }

// Replaces this (forked) process with the writer `command`, told where and how much by its
// environment; returns only when it cannot be started.
void RunExternal(const RunOptions& options, const std::string& command, const std::string& process,
                 unsigned seed) {
  ::setenv("VANTRY_HISTORY_FILE", SettingsFile(options).c_str(), 1);
  ::setenv("VANTRY_HISTORY_LOG", (options.folder + "/" + process + ".log").c_str(), 1);
  ::setenv("VANTRY_HISTORY_PROCESS", process.c_str(), 1);
  ::setenv("VANTRY_HISTORY_OPS", std::to_string(options.ops).c_str(), 1);
  ::setenv("VANTRY_HISTORY_SECONDS", std::to_string(options.seconds).c_str(), 1);
  ::setenv("VANTRY_HISTORY_SEED", std::to_string(seed).c_str(), 1);
  ::setenv("VANTRY_HISTORY_BATCH_DELETES", options.batch_deletes ? "1" : "0", 1);
  ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
}

}  // namespace

std::string SettingsFile(const RunOptions& options) { return options.folder + "/settings.xml"; }

std::vector<Change> Content(const std::string& file) {
  const vantry::settings_file settings(file, vantry::open_mode::open_existing);
  std::vector<Change> content;
  for (const std::string& app : kApps) {
    for (const std::string& section : kSections) {
      for (const std::string& key : kKeys) {
        // A missing key is left out, so the result has at most 2 x 2 x 3 = 12 entries.
        if (auto value = settings.get(app, section, key)) {
          content.push_back({app, section, key, std::move(value)});
        }
      }
    }
  }
  return content;
}

bool Stopped(const RunOptions& options) { return std::filesystem::exists(StopFile(options)); }

bool RunWorkload(const RunOptions& options) {
  std::filesystem::create_directories(options.folder + "/chaos");
  // A stop file left by an earlier run in this folder would end the readers and chaos at once.
  std::filesystem::remove(StopFile(options));
  if (!options.start_missing) vantry::settings_file(SettingsFile(options));

  using Body = int (*)(const RunOptions&, const std::string&, unsigned);
  struct Started {
    std::string process;
    pid_t pid;
  };
  std::vector<Started> writers, others;
  unsigned seed = options.seed * 1000;
  const auto start = [&](std::vector<Started>& into, const std::string& process, Body body) {
    // Drawn before the fork: an increment made in the child would be lost to the parent, and the
    // children would share one seed. With options.seed 1 the first child gets 1001, the next 1002.
    const unsigned own_seed = ++seed;
    into.push_back(
        {process, reliability::StartChild([&] { return body(options, process, own_seed); },
                                          kProcessTimeoutSeconds)});
  };
  for (int i = 0; i < options.library; ++i)
    start(writers, "lib" + std::to_string(i), RunLibraryWriter);
  for (int i = 0; i < options.c; ++i) start(writers, "c" + std::to_string(i), RunCWriter);
  for (int i = 0; i < options.shell; ++i) start(writers, "sh" + std::to_string(i), RunShellWriter);
  for (std::size_t i = 0; i < options.clients.size(); ++i) {
    const std::string process = "ext" + std::to_string(i);
    const unsigned own_seed = ++seed;
    writers.push_back({process, reliability::StartChild(
                                    [&] {
                                      // The variables are set in the child, so the clients do not
                                      // see each other's values. Reaching the return means the
                                      // shell did not start; 127 then makes the child count as
                                      // failed.
                                      RunExternal(options, options.clients[i], process, own_seed);
                                      return 127;
                                    },
                                    kProcessTimeoutSeconds)});
  }
  for (int i = 0; i < options.readers; ++i) start(others, "rd" + std::to_string(i), RunReader);
  if (!options.chaos.empty()) start(others, "chaos", RunChaos);

  bool ran = true;
  const auto wait = [&](const std::vector<Started>& started) {
    for (const Started& child : started) {
      const reliability::ChildExit exit = reliability::WaitForChild(child.pid);
      // A failure does not end the loop, so the remaining children are still waited for.
      if (!exit.exited || exit.exit_code != 0) {
        std::cerr << child.process << " failed: " << exit.Describe() << "\n";
        ran = false;
      }
    }
  };
  wait(writers);
  // Must stand between the two waits: the readers and chaos would not end without it.
  std::ofstream(StopFile(options)).put('\n');
  wait(others);

  Operation final;
  final.verb = "final";
  final.kind = Kind::kFinal;
  final.start = final.end = Now();
  // A missing file is logged as a final operation with no changes, not treated as a failure.
  if (std::filesystem::exists(SettingsFile(options))) {
    try {
      final.changes = Content(SettingsFile(options));
    } catch (const vantry::error& e) {
      std::cerr << "the final file does not load: " << e.what() << "\n";
      return false;
    }
  }
  LogFile(options.folder, "final").Add(final);
  return ran;
}

}  // namespace vantry::history
