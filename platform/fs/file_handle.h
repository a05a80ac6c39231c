// The ground the settings-file lock (file_lock.cpp) is written on: an open file, and the few calls
// its protocol makes on that file and on the names beside it. One implementation per platform
// (file_lock_posix.cpp, file_lock_windows.cpp), which the protocol never looks behind. Part of
// platform/fs, private to it; no state, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs/file_lock.h"
#include "platform/fs/lock_wait.h"

namespace vantry::fs {

// The platform's open file: a descriptor on Linux, a handle on Windows; -1 for none (which is
// INVALID_HANDLE_VALUE too).
using NativeFile = std::intptr_t;

// Owns a NativeFile and closes it when it goes, so no way out of the protocol, a raise included,
// leaves a file open. Not thread-safe.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(NativeFile native) : native_(native) {}
  FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  ~FileHandle() { Close(); }

  bool valid() const { return native_ != -1; }
  NativeFile get() const { return native_; }
  // Gives the file up to the caller, who must close it.
  NativeFile Release() { return std::exchange(native_, -1); }

 private:
  void Close() noexcept;

  NativeFile native_ = -1;
};

// An open file, or why there is none.
struct Opened {
  enum class Failure { kNone, kMissing, kExists, kOther };
  FileHandle file;
  Failure failure = Failure::kNone;  // kNone exactly when `file` is valid
};

// Opens the file `path` names (through links) for reading, and for writing too with `write`,
// sharing every access (on Windows deletion too, so a save can move aside a file a lock holds
// open). kMissing when no file has the name (on Linux a missing folder on the way too).
Opened OpenNamed(const std::string& path, bool write);

// Creates `path` as a new file holding `content`, flushed, its lock byte (FileLock::kLockOffset)
// taken exclusively: made under another name or none, and named `path` only once whole, never
// in place of a file. kExists when `path` has a file (or a link) already, kOther when it cannot
// be created so.
Opened CreateLocked(const std::string& path, std::string_view content);

// Whether `file` can carry the lock: a regular file (on Windows a disk file).
bool IsLockable(NativeFile file);

// One try at the lock byte `offset` of `file`, exclusive or shared; and letting it go.
Locked LockByte(NativeFile file, std::uint64_t offset, bool exclusive);
void UnlockByte(NativeFile file, std::uint64_t offset);

// Makes the exclusive lock `file` holds shared where the platform changes a lock's type with no
// moment unlocked (Linux); on Windows it stays exclusive until it is released.
void KeepShared(NativeFile file);

// The stamp of `file`; nothing when the system cannot say.
std::optional<FileStamp> StampOfOpen(NativeFile file);

// Whether `a` and `b` are stamps of one file: the same device and file number (on Windows a
// volume serial number of 0, which Wine gives some handles, matches any).
bool SameFile(const FileStamp& a, const FileStamp& b);

// Whether `path` (through links) still names `file`.
bool StillNamed(const std::string& path, NativeFile file);

// Whether the name `path` itself (not followed) is a symbolic link; on Windows any reparse point.
bool IsLink(const std::string& path);

// Whether the name `path` is taken by a file: on Linux a regular file, not followed through a
// link; on Windows a regular file that is the name's own (no link followed).
bool HoldsFile(const std::string& path);

// The file whose aside name (AsideName) counts for an opener of `path`: on Linux the final target
// behind its links, which a save replaces, so the link stays a link (`path` where the links cannot
// be followed: the open then reports why); on Windows `path` itself.
std::string ReplacedFile(const std::string& path);

// Settles what an interrupted in-place save left beside the file `path` names, open and locked as
// `file` (`exclusive`ly or not), before the lock is handed out: the holder of the exclusive lock
// puts the file back from its journal, and raises what that raises. A shared holder cannot make
// its lock exclusive without letting it go: false tells it to come round for the exclusive lock,
// unless it `tried` that already (it may not write the file): then on Linux true (its load reads
// what the journal kept instead), on Windows a raise (the file may be partly written).
bool SettleInterruptedWrite(const std::string& path, NativeFile file, bool exclusive, bool tried);

// A file under the aside name of `path` (AsideName), open for reading. Only a regular file, not a
// link (on Windows no reparse point or folder), counts, and whether it is this user's own decides
// whether it may be put back or removed: another user may plant any file under that name.
struct Aside {
  FileHandle file;    // not valid when no such file could be opened
  bool own = false;   // its owner is this process's user
  bool busy = false;  // none opened, though something has the name (on Windows a file being
                      // removed): look again in a moment
};
Aside OpenAside(const std::string& path);

// Removes the name `name` (on Windows renamed first, so the name is free at once though others
// hold the file open, and then deleted). Whether the name is free of it.
bool RemoveName(const std::string& name);

// Moves the file named `from` to the name `to`, which it never replaces (on Windows written
// through). True when it moved, or when `to` has a file already.
bool MoveToFreeName(const std::string& from, const std::string& to);

}  // namespace vantry::fs
