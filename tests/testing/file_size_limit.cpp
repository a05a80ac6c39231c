// Lowers the soft file-size limit and ignores SIGXFSZ, so an oversized write just fails.
#include "tests/testing/file_size_limit.h"

#include <stdexcept>

namespace vantry::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGXFSZ, &ignore, &saved_action_) != 0 || getrlimit(RLIMIT_FSIZE, &saved_) != 0) {
    throw std::runtime_error("cannot set up the file size limit");
  }
  rlimit lowered = saved_;
  lowered.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_);
  sigaction(SIGXFSZ, &saved_action_, nullptr);
}

}  // namespace vantry::testing
