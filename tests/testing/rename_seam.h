// Test helper for Linux: a seam at the moment a save puts its new file in place. The test
// program's own renameat2 (which the product's calls reach, since it links the product
// statically) runs a step of the test once, just before a chosen kind of rename, so the test can
// delete or replace the file at that exact moment, and can play a file system without name
// exchanges. Never used by product code; one seam at a time, on the test's thread.
#pragma once

#include <functional>

namespace vantry::testing {

class RenameSeam {
 public:
  // Runs `step` once, just before the next renameat2 call whose flags are exactly `flags`
  // (RENAME_EXCHANGE, RENAME_NOREPLACE), then that call; a step may set another seam for a later
  // call. With `refuse_exchanges`, every renameat2 with RENAME_EXCHANGE fails with EINVAL (after
  // the step), as on file systems that cannot exchange names. Undone at destruction.
  RenameSeam(unsigned flags, std::function<void()> step, bool refuse_exchanges = false);
  ~RenameSeam();
  RenameSeam(const RenameSeam&) = delete;
  RenameSeam& operator=(const RenameSeam&) = delete;

  // Sets what runs once before the next call with `flags`, replacing any step not yet run.
  static void Then(unsigned flags, std::function<void()> step);
};

}  // namespace vantry::testing
