// The test program's renameat2: the seam's step, then the system call itself.
#include "tests/testing/rename_seam.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantry::testing {
namespace {

struct Seam {
  unsigned flags = 0;
  std::function<void()> step;
  bool refuse_exchanges = false;
};

Seam& Current() {
  static Seam seam;
  return seam;
}

}  // namespace

RenameSeam::RenameSeam(unsigned flags, std::function<void()> step, bool refuse_exchanges) {
  Current() = {flags, std::move(step), refuse_exchanges};
}

RenameSeam::~RenameSeam() { Current() = {}; }

void RenameSeam::Then(unsigned flags, std::function<void()> step) {
  Current().flags = flags;
  Current().step = std::move(step);
}

}  // namespace vantry::testing

// Replaces the C library's function for the whole test program.
extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned int flags) noexcept {
  vantry::testing::Seam& seam = vantry::testing::Current();
  if (seam.step && seam.flags == flags) {
    // Taken out first: the step may rename too, or set the next step.
    const std::function<void()> step = std::exchange(seam.step, nullptr);
    step();  // an exception ends the program: the call cannot raise
  }
  if (seam.refuse_exchanges && (flags & RENAME_EXCHANGE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(
      ::syscall(SYS_renameat2, old_folder, old_name, new_folder, new_name, flags));
}
