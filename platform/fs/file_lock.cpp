// The settings-file lock's protocol, the same on both platforms over the calls of file_handle.h:
// locking in the writer-intent order, following a file replaced, created or set aside meanwhile,
// creating a missing file already locked, settling what an interrupted save left, and leaving
// no file behind that a failed first save created.
#include "platform/fs/file_lock.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "platform/fs/file_handle.h"
#include "platform/fs/lock_wait.h"

namespace vantry::fs {
namespace {

// Takes the lock of `file` behind any writer waiting for it (LockInTurn).
Locked LockInOrder(NativeFile file, bool exclusive) {
  return LockInTurn(
      {.take = [file](std::uint64_t offset,
                      bool exclusive_byte) { return LockByte(file, offset, exclusive_byte); },
       .release = [file](std::uint64_t offset) { UnlockByte(file, offset); }},
      exclusive);
}

// Whether a save holds the lock of the aside file `file` (one try).
bool Saving(NativeFile file) {
  return LockByte(file, FileLock::kLockOffset, false) == Locked::kBusy;
}

void PauseBeforeLookingAgain() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// For the holder of the exclusive lock of the standing file `path`: no save can set it aside
// meanwhile, so this user's aside file that no save holds is stale (its save died after its
// second move) and goes, with any incoming file of a save that died before.
void RemoveStaleAside(const std::string& path) {
  Aside aside = OpenAside(path);
  bool saving = false;
  if (aside.file.valid()) {
    saving = Saving(aside.file.get());
    const bool stale = aside.own && !saving && StillNamed(AsideName(path), aside.file.get());
    aside.file = FileHandle();
    if (stale) RemoveName(AsideName(path));
  }
  if (!saving && HoldsFile(IncomingName(path))) RemoveName(IncomingName(path));
}

// Settles this user's aside file `aside` of `path`, locked shared by this opener (no save holds
// it), while `path` is missing: put back when its save died between its moves (its incoming file
// is still there; it stays for the next holder of the exclusive lock, since a live save may
// have taken that name meanwhile), else removed as stale. True when the caller must look again.
bool SettleDeadAside(const std::string& path, FileHandle aside) {
  if (StampOf(path) || !StillNamed(AsideName(path), aside.get())) return true;
  if (!HoldsFile(IncomingName(path))) {
    aside = FileHandle();
    return RemoveName(AsideName(path));
  }
  return MoveToFreeName(AsideName(path), path);
}

// For an opener that found `path` missing: whether a Windows save is replacing the file, its old
// file set aside (AsideName), or was until a moment ago. Then waits until that save is done (it
// holds the old file's lock, exclusively, until then) and answers true, so the caller looks at
// `path` again. A file left aside by a save that died is settled (SettleDeadAside) when it is
// this user's; another user's is waited for only while a save holds it, never moved.
bool AwaitReplacement(const std::string& path) {
  Aside aside = OpenAside(path);
  if (!aside.file.valid()) {
    // The save may have put its new file in place and removed the old one since the caller
    // looked; a file being removed at the end of a save is looked at again.
    if (!aside.busy) return StampOf(path).has_value();
    PauseBeforeLookingAgain();
    return true;
  }
  if (!aside.own) {
    const bool again = Saving(aside.file.get()) || StampOf(path);
    aside.file = FileHandle();
    if (again) PauseBeforeLookingAgain();
    return again;
  }
  const NativeFile file = aside.file.get();
  const Locked locked =
      TryUntilLimit([file] { return LockByte(file, FileLock::kLockOffset, false); }, true);
  if (locked == Locked::kBusy) RaiseLocked(path);
  return locked == Locked::kYes && SettleDeadAside(path, std::move(aside.file));
}

// For a creator that has just named `path`: whether a save has the name missing meanwhile (it
// holds an aside file) or died between its moves, so the creation is taken back and the caller
// looks again; any other aside file is stale, removed under the new file's lock.
bool AsideInTheWay(const std::string& path) {
  Aside aside = OpenAside(path);
  if (!aside.file.valid()) return false;
  const bool in_the_way = Saving(aside.file.get()) || (aside.own && HoldsFile(IncomingName(path)));
  aside.file = FileHandle();
  if (!in_the_way) RemoveStaleAside(path);
  return in_the_way;
}

}  // namespace

FileLock FileLock::Acquire(const std::string& path, Purpose purpose, std::string_view content) {
  bool may_create = purpose != Purpose::kRead;
  bool write = purpose == Purpose::kUpdate;
  // Looking again at a file deleted, created or set aside meanwhile is bounded too; each file
  // that replaced the locked one gets a wait of its own, as the first did.
  auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
  for (bool first = true;; first = false) {
    if (!first && std::chrono::steady_clock::now() >= give_up) RaiseLocked(path);
    bool exclusive = false;
    Opened opened;
    if (write) {
      opened = OpenNamed(path, true);
      exclusive = opened.file.valid();
    }
    if (!opened.file.valid() && (!write || opened.failure != Opened::Failure::kMissing)) {
      opened = OpenNamed(path, false);
    }
    FileHandle file = std::move(opened.file);
    if (!file.valid()) {
      if (opened.failure != Opened::Failure::kMissing) return {};
      // Missing while a Windows save moves the new file in: the file is there once it is done.
      if (AwaitReplacement(ReplacedFile(path))) continue;
      if (!may_create) return {};
      Opened made = CreateLocked(path, content);
      if (made.file.valid()) {
        FileLock created = Created(made.file.Release(), path);
        // Named while a Windows save had the name missing: taken back (its release removes
        // it), and that save waited for.
        if (!AsideInTheWay(path)) return created;
        continue;
      }
      if (made.failure != Opened::Failure::kExists) return {};
      // Created meanwhile: lock it; a link to no file is locked no further.
      may_create = !IsLink(path);
      continue;
    }
    const Locked locked =
        IsLockable(file.get()) ? LockInOrder(file.get(), exclusive) : Locked::kNoLocks;
    if (locked == Locked::kBusy) RaiseLocked(path);
    if (locked == Locked::kNoLocks) {
      // A file deleted while this waited may refuse the lock (Windows does): look again.
      if (!StillNamed(path, file.get())) continue;
      return {};
    }
    if (!StillNamed(path, file.get())) {
      give_up = std::chrono::steady_clock::now() + kWaitLimit;
      continue;  // replaced while this waited: lock the new file
    }
    // The lock is held and `path` still names the locked file: an interrupted in-place save is
    // settled here, exclusively (a reader that finds one comes round again for the exclusive
    // lock, as for an empty file below).
    if (!SettleInterruptedWrite(path, file.get(), exclusive, write)) {
      write = true;
      continue;
    }
    if (exclusive) RemoveStaleAside(ReplacedFile(path));
    // An empty file (a creation killed before it wrote, by an older build) holds no document:
    // a creation takes it for a missing one, replaced by the first save.
    if (purpose == Purpose::kCreate) {
      const std::optional<FileStamp> stamp = StampOfOpen(file.get());
      if (stamp && stamp->size == 0) {
        if (exclusive) {
          const NativeFile open = file.get();
          if (StaysEmpty([open] { return StampOfOpen(open); })) {
            return Created(file.Release(), path);
          }
          continue;  // being written by another program: read what it writes
        }
        if (!write) {
          write = true;
          continue;
        }
      }
    }
    // A reader that took the exclusive lock to settle goes on with the shared one.
    if (exclusive && purpose != Purpose::kUpdate) KeepShared(file.get());
    const FileStamp held = StampOfOpen(file.get()).value_or(FileStamp{});
    return FileLock(file.Release(), path, false, held);
  }
}

FileLock FileLock::Created(std::intptr_t handle, const std::string& path) {
  FileLock lock(handle, path, true, {});
  if (const std::optional<FileStamp> stamp = StampOfOpen(handle)) {
    lock.created_stamp_ = *stamp;
    lock.held_ = *stamp;
  }
  return lock;
}

bool FileLock::Holds(const FileStamp& stamp) const { return held() && SameFile(stamp, held_); }

void FileLock::Release() noexcept {
  if (handle_ < 0) return;
  const FileHandle file(std::exchange(handle_, -1));
  // A creation whose first save failed leaves no file behind.
  if (created_ && StampOfOpen(file.get()) == created_stamp_ && StillNamed(path_, file.get())) {
    RemoveName(path_);
  }
}

}  // namespace vantry::fs
