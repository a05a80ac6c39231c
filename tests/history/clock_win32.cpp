// The history log's clock in the Windows client: the system time in nanoseconds since 1970.
// Under Wine GetSystemTimePreciseAsFileTime reads the Linux CLOCK_REALTIME (to its 100 ns
// units), so Wine and Linux processes of one run log times on one clock; the mixed run checks
// that before it starts (tests/windows/history-mixed).
#include <windows.h>

#include "tests/history/history_log.h"

namespace vantry::history {

std::int64_t Now() {
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;  // in 100 ns units
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t units = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return (units - kFrom1601To1970) * 100;
}

}  // namespace vantry::history
