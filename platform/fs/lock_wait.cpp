// Bounded retries of a lock, and the error that names the file another process keeps locked.
#include "platform/fs/lock_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/fs/errors.h"
#include "platform/fs/file_lock.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::fs {

// The clock is read after each try, so even a call that is slow to start tries at least once, and
// kBusy comes back only from a try that has just failed.
Locked TryUntilLimit(const std::function<Locked()>& try_lock, bool wait) {
  // The kernel's own waits have no bound, and any process that may open the file may hold its
  // lock for ever: the lock is tried again instead.
  const auto deadline = std::chrono::steady_clock::now() + FileLock::kWaitLimit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const Locked locked = try_lock();
    const auto now = std::chrono::steady_clock::now();
    if (locked != Locked::kBusy || !wait || now >= deadline) return locked;
    // Cut to the time left, which the check above keeps positive, so a last try is made once the
    // deadline is reached.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // Gives 1, 2, 4, 8, 16, then 20 ms, since 32 is capped.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Locked LockInTurn(const LockBytes& bytes, bool exclusive) {
  // Kept outside the lambda so that a writer's later tries skip the intent byte it already holds.
  bool intent = false;
  const Locked locked = TryUntilLimit(
      [&] {
        if (!intent) {
          const Locked got = bytes.take(FileLock::kIntentOffset, exclusive);
          if (got != Locked::kYes) return got;
          intent = true;
        }
        const Locked got = bytes.take(FileLock::kLockOffset, exclusive);
        // A reader lets go even when the lock byte was busy, so its next try must pass the intent
        // byte again.
        if (!exclusive) {
          bytes.release(FileLock::kIntentOffset);
          intent = false;
        }
        return got;
      },
      true);
  // Still set only for a writer, whether it got the lock byte or not.
  if (intent) bytes.release(FileLock::kIntentOffset);
  return locked;
}

bool StaysEmpty(const std::function<std::optional<FileStamp>()>& stamp) {
  const std::optional<FileStamp> first = stamp();
  const auto until = std::chrono::steady_clock::now() + kEmptySettle;
  // A later stamp that is missing differs from `first`, so it ends the loop as a change does.
  while (first && first->size == 0 && stamp() == first) {
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void RaiseLocked(const std::string& path) {
  throw runtime::RaisedError(runtime::kPermissionDenied, std::string(kErrorSource),
                             std::string(runtime::StandardErrorText(runtime::kPermissionDenied)) +
                                 ": '" + path + "' is locked by another process (waited " +
                                 std::to_string(FileLock::kWaitLimit.count()) +
                                 " s for it); nothing was changed");
}

}  // namespace vantry::fs
