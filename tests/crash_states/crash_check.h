// One save case checked against every crash state it may leave: the case's saves made by
// vantry_crash_saver under the call recorder in a fresh folder, the call log replayed on the
// model of crash_model.h, and each state loaded through the store. Test code only; forks, so
// main thread only.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/crash_states/save_cases.h"

namespace vantry::crash_states {

// What a load through the store finds: every value by "application/section/key".
using Settings = std::map<std::string, std::string>;

struct CheckResult {
  std::size_t calls = 0;   // recorded
  std::size_t points = 0;  // crash points: before each call and after the last
  std::size_t states = 0;  // distinct states over all crash points
  // States that load as no document a save left (or do not load at all), and states met after
  // a save returned that load as a document from before it: each state counted once.
  std::size_t torn = 0;
  std::size_t torn_loading = 0;  // of the torn, those that load, with values no save wrote
  std::size_t lost = 0;
  std::vector<std::string> failures;  // the first few failing states, described
  Settings final_document;            // what the folder held after the last save

  std::size_t failing() const { return torn + lost; }
  // The `[ figures  ]` line of the case.
  std::string Figures(const std::string& label) const;
};

// Checks `save_case`; `drop_flush` ("file:N", "folder:N") makes the recorder leave that flush
// out. A bind-mounted case needs mounts (reliability::PrepareMounts). Raises std::runtime_error
// when the check itself cannot be trusted: the saver fails, the folder cannot be set up, a call
// cannot be replayed, a save leaves a file that does not load, or the replayed folder differs
// from the real one (a call the recorder missed).
CheckResult CheckSaveCase(const SaveCase& save_case, const std::string& drop_flush = {});

}  // namespace vantry::crash_states
