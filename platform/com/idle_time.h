// Delayed unloading: when a module that says it may be unloaded is unloaded. Part of
// platform/com (internal). One IdleTime per loaded module, guarded by the module table's lock.
#pragma once

#include <chrono>
#include <optional>

#include "vantry/com_types.h"

namespace vantry::com {

// How long a module has been idle before CoFreeUnusedLibraries unloads it, and what
// CoFreeUnusedLibrariesEx's INFINITE stands for. The delay lets a thread that has just dropped
// the module's last count return from the module's code before the code is unmapped.
inline constexpr std::chrono::milliseconds kDefaultUnloadDelay = std::chrono::minutes(10);

// The delay that CoFreeUnusedLibrariesEx's `delay_ms` asks for: INFINITE is the default.
std::chrono::milliseconds UnloadDelay(DWORD delay_ms);

// The time since a module became a candidate for unloading: since the first of an unbroken run
// of answers S_OK from its DllCanUnloadNow, with no use of the module in between.
class IdleTime {
 public:
  using Clock = std::chrono::steady_clock;

  // Records the module's answer (`idle`: S_OK) at `now`. True when the module has been a
  // candidate for at least `delay`, so the call that asked unloads it; a delay of 0 unloads it
  // at its first idle answer.
  bool Expired(bool idle, Clock::time_point now, std::chrono::milliseconds delay);

  // The module handed out a class object: it is in use again, no candidate.
  void Reset() { since_.reset(); }

 private:
  std::optional<Clock::time_point> since_;
};

}  // namespace vantry::com
