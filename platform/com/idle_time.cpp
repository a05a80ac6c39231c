// The rule of delayed unloading.
#include "platform/com/idle_time.h"

#include "vantry/com_api.h"

namespace vantry::com {

// Measures the requested delay from the first answer of an unbroken idle run: with delay 100, idle
// answers at 0, 60 and 120 expire at 120.
std::chrono::milliseconds UnloadDelay(DWORD delay_ms) {
  return delay_ms == INFINITE ? kDefaultUnloadDelay : std::chrono::milliseconds(delay_ms);
}

bool IdleTime::Expired(bool idle, Clock::time_point now, std::chrono::milliseconds delay) {
  if (!idle) {
    since_.reset();
    return false;
  }
  if (!since_) since_ = now;
  return now - *since_ >= delay;
}

}  // namespace vantry::com
