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
  kUnexplained,        // a value nobody wrote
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
  // Keys whose search ran out of its budget before it reached their end, each with what it
  // decided last: their reads past that point are neither explained nor refuted. A verdict with
  // any is no pass.
  std::vector<std::string> undecided;
};

// What a check may spend. The searches of all keys share `search_seconds`; the shrinking of
// all violations shares `shrink_seconds` (each gets an equal part of what is left), and a
// violation whose shrinking runs out keeps the history shrunk so far.
struct CheckLimits {
  std::size_t max_shrunk = 3;  // violations per kind that get a shrunk history
  double search_seconds = 30;
  double shrink_seconds = 10;
};

// Checks the operations of one run. Every read that no order explains counts as one violation
// (it is then left out and the search goes on); at most `limits.max_shrunk` violations per kind
// get the shrunk history, the others only their culprit.
Verdict Check(const std::vector<Operation>& ops, const CheckLimits& limits = {});

// The verdict as people read it: the counts by kind, then each violation.
std::string Describe(const Verdict& verdict);

}  // namespace vantry::history
