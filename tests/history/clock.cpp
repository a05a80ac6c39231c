// The history log's clock on Linux: CLOCK_REALTIME, which Windows clients under Wine read too
// (clock_win32.cpp).
#include <time.h>

#include "tests/history/history_log.h"

namespace vantry::history {

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace vantry::history
