// The history log: one line per operation that a client of the settings file ran, with its start,
// end, process, arguments and result, so that any program (ours, or a separate client on another
// platform) can join a run by appending lines of this form to a *.log file of its own in the run's
// folder. Test code only; the functions are pure (thread-safe); see README.md for the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantry::history {

// One change of a write: `app/section/key=value` sets, `app/section/key` deletes a key,
// `app/section` a section and `app` an application (an empty section or key names the level).
struct Change {
  std::string app, section, key;
  std::optional<std::string> value;  // set only for a set
};

enum class Kind {
  kWrite,  // set, delete or batch by a store client: its changes at one instant, or none at all
  kOpen,   // a store client binding an instance (it may create a missing file)
  kRead,   // one key read by a store client: `changes` holds the key and the value seen
  kChaos,  // a step of a tool that takes no lock: the whole file it left, every key in `changes`
  kFinal,  // the file's content after every process ended, as kChaos
};

struct Operation {
  std::int64_t start = 0;  // CLOCK_REALTIME, nanoseconds
  std::int64_t end = 0;
  std::string process;
  std::string verb;  // as logged: set, delete, batch, open, read, or the chaos action
  Kind kind = Kind::kWrite;
  bool ok = true;      // a kRead with a failed load, or a failed write, is false
  std::string status;  // the failure's status when !ok
  std::vector<Change> changes;
  std::string line;  // the line as logged, for reports
};

// The log line of `op` (no line end).
std::string FormatLine(const Operation& op);

// The operation of a log line; nullopt for a blank line or a comment (#...). Raises
// std::runtime_error naming the problem for a line that is not of the format.
std::optional<Operation> ParseLine(const std::string& line);

// Every operation of every *.log file in `folder`, in no particular order. Raises
// std::runtime_error (with file and line) for a malformed line.
std::vector<Operation> ReadFolder(const std::string& folder);

// The current CLOCK_REALTIME time in nanoseconds (clock.cpp); in the Windows client the system
// time since 1970, which under Wine is that clock (clock_win32.cpp).
std::int64_t Now();

// `app/section/key` in lower case: the identity of a key (names ignore letter case).
std::string KeyName(const std::string& app, const std::string& section, const std::string& key);

}  // namespace vantry::history
