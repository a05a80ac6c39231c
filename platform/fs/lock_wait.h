// Waiting a bounded time for a lock that can only be tried, and the error when another holder
// keeps it: shared by the file locks of both platforms. Part of platform/fs; no state,
// thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/fs/file_lock.h"

namespace vantry::fs {

// What one try to take a lock gave: the lock, no locks on this file system, or another holder.
enum class Locked { kYes, kNoLocks, kBusy };

// Calls `try_lock` until it gives kYes or kNoLocks, or until FileLock::kWaitLimit has passed
// (then kBusy), pausing 1, 2, 4 ... up to 20 ms between tries; with `wait` false, once.
Locked TryUntilLimit(const std::function<Locked()>& try_lock, bool wait);

// The two ways to act on one byte of a file's locks (FileLock::kLockOffset or kIntentOffset):
// one try to take it, exclusive or shared, and letting it go.
struct LockBytes {
  std::function<Locked(std::uint64_t offset, bool exclusive)> take;
  std::function<void(std::uint64_t offset)> release;
};

// Takes the lock byte in the writer-intent order (FileLock): a writer (`exclusive`) takes the
// intent byte, keeps it while it waits for the lock byte, then lets it go; a reader takes the
// intent byte shared only for each try at the lock byte, so it waits behind any waiting writer
// and holds off none. Bounded as TryUntilLimit, both bytes within one kWaitLimit; the intent
// byte is let go whatever the outcome.
Locked LockInTurn(const LockBytes& bytes, bool exclusive);

// For a creation that found the file empty (zero bytes) under the exclusive lock: whether it
// stays so, unchanged, for kEmptySettle. An empty file is either a creation that an older build
// did not finish, which stays empty, or one that another program (cp, an editor) has just cut
// to length and is about to write, which must not be taken for a missing one. `stamp` gives the
// locked file's stamp now, or nothing when it cannot be examined (taken as a change).
inline constexpr std::chrono::milliseconds kEmptySettle{100};
bool StaysEmpty(const std::function<std::optional<FileStamp>()>& stamp);

// Raises permission denied (70), saying that the file `path` is locked by another process and
// how long this one waited, with nothing changed.
[[noreturn]] void RaiseLocked(const std::string& path);

}  // namespace vantry::fs
