// Keeping writers of one settings file apart, and telling whether a file changed since it was
// read: one protocol on every platform (file_lock.cpp), over each platform's own calls
// (file_handle.h). Part of platform/fs (the document service's loads and saves); no state but the
// lock held, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs/save_names.h"

namespace vantry::fs {

// What identifies one version of a file: the file itself (device, file number and the number's
// generation), its size, and its last modification and change times, with all the precision the
// file system keeps. The generation tells apart files that held one number in turn (a save by
// rename frees the old file's number, which the next save's new file may get); 0 where the file
// system keeps none. Two versions may still share a stamp where its times are too coarse or no
// generation is kept: StampMayRecur tells when, and FileVersion (file_version.h) then compares
// the bytes too.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t generation = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// The time now on the clock and in the units of the stamps' times (nanoseconds, from the epoch
// the platform's file times count from).
std::int64_t StampClockNow();

// A path that names what `path` names now whatever the working folder later becomes: `path`
// itself when it is absolute, else the working folder's path joined to it (links are left for a
// save to follow). Empty when the working folder has no path (it was removed).
std::string AbsolutePath(const std::string& path);

// The stamp of the file `path` names (through symbolic links); nothing when it cannot be
// examined (missing, unreadable folder).
std::optional<FileStamp> StampOf(const std::string& path);

// The stamp of the file `path` names when it holds exactly `content` (read back, and unchanged
// while it was read); nothing otherwise. A save stamps what it wrote this way: once its new file
// is in place, a writer waiting for the lock may take that file's lock and replace it before the
// saver has released the old one's.
std::optional<FileStamp> StampIfHolding(const std::string& path, std::string_view content);

// Reads the regular file `path` names (through symbolic links) from its start to its end,
// handing each piece read to `take` with the file's stamp as it was when the read began; `take`
// returns whether to go on. The stamp, when every piece was taken and the stamp was the same
// after the read (so the pieces were one version of the file); nothing when the file cannot be
// opened or read, is no regular file, changed meanwhile or `take` stopped.
std::optional<FileStamp> ReadStamped(
    const std::string& path,
    const std::function<bool(const FileStamp& before, std::string_view piece)>& take);

// The name a save on Windows gives the file it replaces while it moves the new one in
// ("<path>.~vantry-replacing", a long name shortened as AsideEntry does, `path` read up to its
// first NUL): the system renames nothing over
// a file that is open, so the old file is moved aside, still locked by its saver, the new one
// moved in, then the old one removed. Openers of both platforms that find `path` missing wait on
// this file's lock and look again before they believe it.
inline std::string AsideName(std::string_view path) {
  path = path.substr(0, path.find('\0'));
  const std::size_t name = NameStart(path);
  return std::string(path.substr(0, name)) + AsideEntry(path.substr(name));
}

// The name a save on Windows gives its flushed new file just before it moves the old one aside
// ("<path>.~vantry-incoming", a long name shortened as IncomingEntry does): the new file leaves it
// only by taking `path`'s name. So a file left aside by a save that died is the last whole one only
// while this name is taken (the save died between its moves); without it the new file was moved in,
// and what is aside is older than what `path` holds or held (stale: removed, never put back). Only
// the user's own aside file is put back or removed: another user's is ignored, unless a save holds
// its lock.
inline std::string IncomingName(std::string_view path) {
  path = path.substr(0, path.find('\0'));
  const std::size_t name = NameStart(path);
  return std::string(path.substr(0, name)) + IncomingEntry(path.substr(name));
}

// An advisory lock on a settings file, held from acquisition until it is destroyed, that other
// processes on the machine see whatever PID namespace they run in, and that two holders in one
// process see too (it belongs to the open file, not to the process). The lock is one byte far
// beyond any data (kLockOffset), so that where locks are mandatory readers are never blocked,
// with a writer-intent byte after it (kIntentOffset): a writer takes the intent byte
// exclusively, then the lock byte exclusively, then lets the intent go; a reader takes the
// intent byte shared, then the lock byte shared, then lets the intent go. So a waiting writer
// holds off new readers and gets the lock once the loads running when it came have ended. On
// Linux open-file-description locks (F_OFD_SETLK), which also exclude LockFileEx of the same
// bytes made under Wine; on Windows LockFileEx. The wait is bounded (kWaitLimit), since any
// process that may open the file can hold a lock on it. The lock is taken on the file the path
// names after a save replaced it: a waiter that wakes to find the path naming another file
// locks that one instead. A missing file is never a reason to go on unlocked: an opener that
// finds the name missing while a Windows save has the old file aside (AsideName) waits for that
// save and looks again, and puts back only this user's aside file whose save died between its
// moves (IncomingName), never a new file in its place. A holder of the exclusive lock removes
// this user's aside file that no save holds beside the standing file: it is stale.
class FileLock {
 public:
  static constexpr std::uint64_t kLockOffset = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kIntentOffset = kLockOffset + 1;
  // How long Acquire waits for a lock another holder has: far longer than any save holds it.
  static constexpr std::chrono::seconds kWaitLimit{10};

  // What the lock is for: reading the file (shared with other readers); changing it (exclusive;
  // a missing file is created, since a file deleted by another writer is that writer's change,
  // to be saved over under the lock like any other); reading it or creating it when it is
  // missing (shared for a file that holds something, exclusive for one it creates).
  enum class Purpose { kRead, kUpdate, kCreate };

  // Waits until this holder has the lock of the file `path` names, and `path` still names it.
  // A file that this process may not open for writing gets the shared lock even for an update,
  // whose save then fails on its own. With kUpdate or kCreate, a missing file is created
  // holding `content` (a whole document) and locked, and only then given its name, so that no
  // other holder can see it unlocked and a crash leaves no file or a whole one; never in place
  // of one that another process created meanwhile (which is then locked instead), nor while a
  // Windows save has the name missing. With kCreate an empty file (zero bytes) that stays empty
  // for kEmptySettle is taken for a missing one: locked exclusively, for the first save to
  // replace (one that another program writes meanwhile is read). created() tells which.
  // Raises permission denied (70), naming the file and saying it is locked by another process,
  // when another holder keeps the lock for kWaitLimit.
  // An in-place save that was interrupted is settled before the lock is handed out: the file is
  // put back from its journal (RecoverInterruptedWrite) under the exclusive lock, which a reader
  // that may write the file takes for that moment; raises what that raises.
  // Holds nothing, without raising, where there is nothing to lock: no file with kRead, not a
  // regular file, a file system that keeps no locks, a folder where a file cannot be created;
  // the read or save that follows then reports its own error. A file it created (or found
  // empty) that is still as it was then, and still named `path`, when the lock is released is
  // removed again.
  static FileLock Acquire(const std::string& path, Purpose purpose, std::string_view content = {});

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)),
        path_(std::move(other.path_)),
        created_(other.created_),
        created_stamp_(other.created_stamp_),
        held_(other.held_) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = std::exchange(other.handle_, -1);
      path_ = std::move(other.path_);
      created_ = other.created_;
      created_stamp_ = other.created_stamp_;
      held_ = other.held_;
    }
    return *this;
  }

  // Whether a lock is held, and whether Acquire created the (empty) file.
  bool held() const { return handle_ >= 0; }
  bool created() const { return created_; }

  // Whether `stamp` (of StampOf, or of the system's own look at a file) is of the very file this
  // lock holds: the same device and file number (on Windows a volume serial number of 0, which
  // Wine gives some handles, matches any). False when no lock is held. A save under the lock
  // replaces only this file, since a program that takes no lock may delete or replace it while
  // the lock is held, and another writer then lock the file that took its place.
  bool Holds(const FileStamp& stamp) const;

 private:
  FileLock(std::intptr_t handle, const std::string& path, bool created, const FileStamp& held)
      : handle_(handle), path_(created ? path : std::string()), created_(created), held_(held) {}
  static FileLock Created(std::intptr_t handle, const std::string& path);
  void Release() noexcept;

  std::intptr_t handle_ = -1;  // the open file the lock belongs to (a descriptor or a handle)
  std::string path_;           // of the file it created
  bool created_ = false;
  FileStamp created_stamp_;  // of the file it created, as it was then
  FileStamp held_;           // of the locked file when it was locked: its device and number
};

}  // namespace vantry::fs
