// The history checker: decides, key by key, whether every read and the final file of a logged run
// are explained by one order of the acknowledged operations that agrees with their real-time
// order (a register with delete), and names what is not: lost writes, stale reads, resurrected
// deletes and failures that took effect, each with the smallest per-key history that shows it.
// Test code only; pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/history/history_log.h"

namespace vantry::history {

enum class ViolationKind {
  kLostWrite,          // the final file lacks an acknowledged write
  kStaleRead,          // a read saw a value that a completed write had replaced
  kResurrected,        // a read or the final file holds a value a completed delete removed
  kFailureTookEffect,  // a value only a failed write wrote was seen
  kUnexplained,        // a value nobody wrote, or a search that gave up
};

// The name of a kind as reports print it ("lost write").
const char* KindName(ViolationKind kind);

struct Violation {
  std::string key;  // app/section/key in lower case
  ViolationKind kind = ViolationKind::kUnexplained;
  std::string culprit;               // the read (or final content) that no order explains
  std::vector<std::string> history;  // the smallest per-key history found that shows it
};

struct Verdict {
  std::size_t operations = 0;  // logged operations
  std::size_t keys = 0;        // keys checked
  std::vector<Violation> violations;
};

// Checks the operations of one run. Every read that no order explains counts as one violation
// (it is then left out and the search goes on); at most `max_shrunk` violations per kind get the
// shrunk history, the others only their culprit.
Verdict Check(const std::vector<Operation>& ops, std::size_t max_shrunk = 3);

// The verdict as people read it: the counts by kind, then each violation.
std::string Describe(const Verdict& verdict);

}  // namespace vantry::history
