// Memory of a store after open, measured in a fresh process of its own so that nothing the
// benchmark allocated before is counted. Part of bench/; the parent side blocks until the
// child has finished.
#pragma once

#include <string>

namespace vantry::bench {

struct OpenMemory {
  long peak_kb = 0;      // highest resident set during the open, over the RSS just before it
  long retained_kb = 0;  // resident set after the open, over the RSS just before it
};

// Runs this program again as `--rss-child STORE PATH` and reads what the child reports.
// Throws when the child cannot be started or fails.
OpenMemory MeasureOpenMemory(const std::string& store_name, const std::string& path);

// The child's side: resets the process's peak resident set (Linux's clear_refs), opens `path`
// with the store named `store_name` and prints "PEAK RETAINED" in kB. Returns the exit status.
int RunOpenMemoryChild(const std::string& store_name, const std::string& path);

}  // namespace vantry::bench
