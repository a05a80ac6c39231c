// FileSizeLimit on Windows: no per-process file size limit exists there, so it cannot be set up.
#include <stdexcept>

#include "tests/testing/file_size_limit.h"

namespace vantry::testing {

FileSizeLimit::FileSizeLimit(rlim_t) {
  throw std::runtime_error("file size limits are not available on Windows");
}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace vantry::testing
