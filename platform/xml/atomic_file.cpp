// Atomic replacement of a file over POSIX calls, with a journaled in-place write where the file's
// name cannot be replaced.
#include "platform/xml/atomic_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/xml/in_place_write.h"
#include "platform/xml/save_target.h"
#include "platform/xml/temporary_file.h"
#include "platform/xml/unique_fd.h"

namespace vantry::xml {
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

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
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
  // No name in such a folder can be replaced or removed, a temporary file's neither; nor can a
  // file bound onto its name by a mount be replaced, which a rename would tell only after a whole
  // temporary file was written and flushed.
  const bool append_only = IsAppendOnly(folder_path);
  if (append_only || (exists && IsMountPoint(folder.get(), name))) {
    WriteInPlace(folder.get(), name, bytes, target, exists ? &target_info : nullptr, append_only);
    return;
  }
  RemoveStaleTemporaries(folder.get(), name);
  // Until it holds the target's owner and mode, no one but this process may open the file. A new
  // file is created with the mode it keeps (the umask and the folder's default ACL apply).
  Temporary temporary;
  if (const int error = CreateTemporary(folder.get(), name, exists ? 0600 : 0666, &temporary)) {
    RaiseWriteError(error, "create a file beside", target);
  }
  bool replaced = false;
  try {
    WriteAll(temporary.fd.get(), bytes, target);
    // A file whose owner a new file could not keep is written in place, so it stays its owner's.
    if (!exists || KeepOwnerAndMode(temporary.fd.get(), target_info, target)) {
      if (::fsync(temporary.fd.get()) != 0) RaiseWriteError(errno, "flush", target);
      replaced = ::renameat(folder.get(), temporary.name.c_str(), folder.get(), name.c_str()) == 0;
      if (!replaced && !(exists && CannotReplaceName(errno))) {
        RaiseWriteError(errno, "replace", target);
      }
    }
  } catch (...) {
    ::unlinkat(folder.get(), temporary.name.c_str(), 0);
    throw;
  }
  if (!replaced) {
    ::unlinkat(folder.get(), temporary.name.c_str(), 0);
    temporary.fd.Reset();
    WriteInPlace(folder.get(), name, bytes, target, &target_info, false);
    return;
  }
  // The bytes are flushed: what close could report about them, fsync has reported.
  temporary.fd.Reset();
  SyncFolder(folder.get(), target);
}

}  // namespace vantry::xml
