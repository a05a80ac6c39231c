// Test helper: makes every write past a byte limit fail (EFBIG) for as long as it lives, so tests
// can make saves fail even when they run as root, for whom permissions never fail.
#pragma once

#include <sys/resource.h>

namespace vantry::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace vantry::testing
