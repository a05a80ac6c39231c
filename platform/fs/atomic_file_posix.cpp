// Atomic replacement of a file over POSIX calls, with a journaled in-place write where the file's
// name cannot be replaced.
#include "platform/fs/atomic_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/fs/errors.h"
#include "platform/fs/in_place_write_posix.h"
#include "platform/fs/save_target_posix.h"
#include "platform/fs/temporary_file_posix.h"
#include "platform/fs/unique_fd_posix.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::fs {
namespace {

// The errors of a rename that mean this name cannot be replaced by another file, though the file
// itself may be written: a mount point (a file bound into a container), a name on another mount,
// a sticky folder's file of another user.
bool CannotReplaceName(int error) { return error == EBUSY || error == EXDEV || error == EPERM; }

// Refuses a file larger than the process may write (`ulimit -f`) before writing a byte of it:
// the write would raise SIGXFSZ, which ends the host process unless it ignores the signal.
void CheckSizeLimit(std::size_t size, const std::string& target) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    RaiseWriteError(EFBIG, "write", target,
                    "; the file would be larger than this process may write");
  }
}

// Whether files in the folder may be created but never removed or renamed (chattr +a).
bool IsAppendOnly(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  return fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_APPEND_FL) != 0;
}

// Whether `name` in `folder` is where a mount is attached (a file bound onto the name).
bool IsMountPoint(int folder, const std::string& name) {
  struct statx info;
  return ::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) == 0 &&
         (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

FileStamp IdOf(const struct stat& info) {
  return {.device = static_cast<std::uint64_t>(info.st_dev),
          .file = static_cast<std::uint64_t>(info.st_ino)};
}

// What a name in a folder names, as a save under a lock sees it: the locked file, another file,
// nothing, or what cannot be told (errno set).
enum class Named { kLocked, kAnother, kNothing, kUnknown };

Named WhatIsNamed(int folder, const char* name, const FileLock& lock) {
  struct stat info;
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return lock.Holds(IdOf(info)) ? Named::kLocked : Named::kAnother;
  }
  return errno == ENOENT ? Named::kNothing : Named::kUnknown;
}

// What putting the new file in its target's place gave.
enum class Placed { kYes, kNotLocked, kFailed };

// Puts the flushed file `temporary` of `folder` in the place of `name`, the target `target`.
// With no lock held, by a rename. Under a lock, only over the file the lock holds, or in a free
// name where the lock created the file that was there: a look at `name` first; then the locked
// file is exchanged with the new one, and when the file it displaced proves to be another (put
// in its place since the look by a program taking no lock, perhaps locked and saved by another
// writer since), exchanged back (kNotLocked); a free name is taken by a rename that replaces
// nothing (kNotLocked when another file took it first). Where the file system cannot exchange
// names or refuse to replace, a rename after the look: a replacement between the two goes
// unseen. kFailed leaves errno set; it and kNotLocked leave under `temporary.name` what the
// caller removes (the new file, or the file it displaced when a deletion of the target meant
// for that one took the new file).
Placed PutInPlace(int folder, Temporary& temporary, const std::string& name,
                  const std::string& target, const FileLock& lock) {
  const char* from = temporary.name.c_str();
  const char* to = name.c_str();
  const auto rename = [&] {
    return ::renameat(folder, from, folder, to) == 0 ? Placed::kYes : Placed::kFailed;
  };
  const auto cannot = [] { return errno == EINVAL || errno == ENOSYS; };
  if (!lock.held()) return rename();
  const Named named = WhatIsNamed(folder, to, lock);
  if (named == Named::kAnother) return Placed::kNotLocked;
  if (named == Named::kUnknown) return Placed::kFailed;
  if (named == Named::kLocked) {
    if (::renameat2(folder, from, folder, to, RENAME_EXCHANGE) == 0) {
      if (WhatIsNamed(folder, from, lock) == Named::kLocked) {
        // The old file has the temporary name now; a crash before it is removed leaves a stale
        // temporary file, which the next save removes.
        ::unlinkat(folder, from, 0);
        return Placed::kYes;
      }
      if (::renameat2(folder, from, folder, to, RENAME_EXCHANGE) != 0) {
        const int error = errno;
        // The new file was deleted under the target's name in the meantime: that deletion was
        // meant for the file it displaced, which goes with the new one.
        if (error == ENOENT && WhatIsNamed(folder, to, lock) == Named::kNothing) {
          return Placed::kNotLocked;
        }
        // Otherwise the file another writer saved is kept under the temporary name.
        const std::string kept = std::exchange(temporary.name, std::string());
        RaiseWriteError(error, "put back the file another program put in place of", target,
                        "; that file is kept beside it as '" + kept + "'");
      }
      return Placed::kNotLocked;
    }
    if (cannot()) return rename();
    if (errno != ENOENT) return Placed::kFailed;
  }
  // The name is free, or was freed since the look.
  if (!lock.created()) return Placed::kNotLocked;
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return Placed::kYes;
  if (errno == EEXIST) return Placed::kNotLocked;
  return cannot() ? rename() : Placed::kFailed;
}

// WriteInPlace under `lock`: false, as a rename over a file the lock no longer holds gives, when
// the name no longer names the file examined (deleted or replaced meanwhile by a program that
// takes no lock), so the caller locks the file it names now and saves again. With no lock held
// there is nothing to save again, and that is raised.
bool WriteInPlaceUnder(const FileLock& lock, int folder, const std::string& name,
                       std::string_view bytes, const std::string& target,
                       const struct stat* expected, bool keep_name) {
  if (WriteInPlace(folder, name, bytes, target, expected, keep_name)) return true;
  if (lock.held()) return false;
  throw runtime::RaisedError(
      runtime::kPathFileAccessError, std::string(kErrorSource),
      std::string(runtime::StandardErrorText(runtime::kPathFileAccessError)) + ": '" + target +
          "' is not the regular file that was to be saved (it was deleted or replaced "
          "meanwhile, or is a pipe or device); nothing was written");
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, const FileLock& lock) {
  // The system reads a path up to its first NUL; the temporary name is built from the same text.
  const std::string target = FinalTarget(path.c_str());
  CheckSizeLimit(bytes.size(), target);
  // Renaming would replace a read-only file too; its owner meant it to stay as it is.
  if (::access(target.c_str(), W_OK) != 0 && errno != ENOENT) {
    RaiseWriteError(errno, "write", target);
  }
  const std::string folder_path = FolderOf(target);
  const UniqueFd folder(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) RaiseWriteError(errno, "open the folder of", target);
  const std::string name = NameOf(target);

  struct stat target_info;
  const bool exists = ::fstatat(folder.get(), name.c_str(), &target_info, 0) == 0;
  if (!exists && errno != ENOENT) RaiseWriteError(errno, "write", target);
  // Deleted or replaced since it was locked, by a program that takes no lock.
  if (lock.held() && (exists ? !lock.Holds(IdOf(target_info)) : !lock.created())) return false;
  // No name in such a folder can be replaced or removed, a temporary file's neither; nor can a
  // file bound onto its name by a mount be replaced, which a rename would tell only after a whole
  // temporary file was written and flushed.
  const bool append_only = IsAppendOnly(folder_path);
  if (append_only || (exists && IsMountPoint(folder.get(), name))) {
    return WriteInPlaceUnder(lock, folder.get(), name, bytes, target,
                             exists ? &target_info : nullptr, append_only);
  }
  RemoveStaleTemporaries(folder.get(), name);
  // Until it holds the target's owner and mode, no one but this process may open the file. A new
  // file is created with the mode it keeps (the umask and the folder's default ACL apply).
  Temporary temporary;
  if (const int error = CreateTemporary(folder.get(), name, exists ? 0600 : 0666, &temporary)) {
    RaiseWriteError(error, "create a file beside", target);
  }
  Placed placed = Placed::kFailed;
  try {
    WriteAll(temporary.fd.get(), bytes, target);
    // A file whose owner a new file could not keep is written in place, so it stays its owner's.
    if (!exists || KeepOwnerAndMode(temporary.fd.get(), target_info, target)) {
      if (::fsync(temporary.fd.get()) != 0) RaiseWriteError(errno, "flush", target);
      placed = PutInPlace(folder.get(), temporary, name, target, lock);
      if (placed == Placed::kFailed && !(exists && CannotReplaceName(errno))) {
        RaiseWriteError(errno, "replace", target);
      }
    }
  } catch (...) {
    ::unlinkat(folder.get(), temporary.name.c_str(), 0);
    throw;
  }
  if (placed != Placed::kYes) {
    ::unlinkat(folder.get(), temporary.name.c_str(), 0);
    if (placed == Placed::kNotLocked) return false;
    temporary.fd.Reset();
    return WriteInPlaceUnder(lock, folder.get(), name, bytes, target, &target_info, false);
  }
  // The bytes are flushed: what close could report about them, fsync has reported.
  temporary.fd.Reset();
  SyncFolder(folder.get(), target);
  return true;
}

}  // namespace vantry::fs
