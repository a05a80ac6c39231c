// Lowers the soft file-size limit. SIGXFSZ keeps its action (by default it ends the process), so a
// save that writes past the limit instead of refusing first ends the test.
#include "tests/testing/file_size_limit.h"

#include <stdexcept>

namespace vantry::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) {
    throw std::runtime_error("cannot set up the file size limit");
  }
  rlimit lowered = saved_;
  lowered.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

}  // namespace vantry::testing
