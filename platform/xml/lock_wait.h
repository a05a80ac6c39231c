// Waiting a bounded time for a lock that can only be tried, and the error when another holder
// keeps it: shared by the file locks of both platforms. Part of platform/xml; no state,
// thread-safe.
#pragma once

#include <functional>
#include <string>

namespace vantry::xml {

// What one try to take a lock gave: the lock, no locks on this file system, or another holder.
enum class Locked { kYes, kNoLocks, kBusy };

// Calls `try_lock` until it gives kYes or kNoLocks, or until FileLock::kWaitLimit has passed
// (then kBusy), pausing 1, 2, 4 ... up to 20 ms between tries; with `wait` false, once.
Locked TryUntilLimit(const std::function<Locked()>& try_lock, bool wait);

// Raises permission denied (70), saying that the file `path` is locked by another process and
// how long this one waited, with nothing changed.
[[noreturn]] void RaiseLocked(const std::string& path);

}  // namespace vantry::xml
