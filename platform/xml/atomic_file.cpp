// Atomic replacement of a file over POSIX calls, with a durable in-place write where the file's
// name cannot be replaced.
#include "platform/xml/atomic_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/temporary_file.h"
#include "platform/xml/unique_fd.h"

namespace vantry::xml {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr std::string_view kNothingWritten = "; nothing was written";

// Raises the error for `errno_value`, saying what failed on `path`, then `consequence` if any.
[[noreturn]] void RaiseWriteError(int errno_value, std::string_view what, const std::string& path,
                                  std::string_view consequence = {}) {
  // A missing folder is a missing path, not a missing file: the file is about to be created.
  // A file larger than the process may write is a full disk as far as the caller can act on it.
  const std::int32_t number = errno_value == ENOENT  ? runtime::kPathNotFound
                              : errno_value == EFBIG ? runtime::kDiskFull
                                                     : runtime::StandardErrorForErrno(errno_value);
  std::string description(runtime::StandardErrorText(number));
  description += ": cannot " + std::string(what) + " '" + path + "' (" +
                 std::strerror(errno_value) + ")" + std::string(consequence);
  throw runtime::RaisedError(number, std::string(kErrorSource), std::move(description));
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file a write to `path` must replace: `path` itself, or the final target of the chain of
// symbolic links starting there (which need not exist yet). Each link is followed only where the
// kernel would follow it: a link it refuses to follow (another user's link in a sticky folder,
// a loop) raises its refusal, and only a chain that ends at a missing name is read link by link.
std::string FinalTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (hops == kMaxLinks) RaiseWriteError(ELOOP, "follow the links of", path);
    struct stat followed;
    if (::stat(current.c_str(), &followed) != 0 && errno != ENOENT) {
      RaiseWriteError(errno, "follow the link", current);
    }
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) RaiseWriteError(errno, "follow the link", current);
    target.resize(static_cast<std::size_t>(length));
    if (target.empty() || target[0] != '/') target = FolderOf(current) + "/" + target;
    current = std::move(target);
  }
}

// Writes all of `bytes` at the file's offset. A failure raises with `consequence`, except one
// before the first byte is written when `old_size` is given: the file is then cut back to that
// size (undoing what a reservation of room beyond it took) and the error says nothing changed.
void WriteAll(int fd, std::string_view bytes, const std::string& target,
              std::string_view consequence = {}, std::optional<off_t> old_size = std::nullopt) {
  bool started = false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (started || !old_size) RaiseWriteError(error, "write", target, consequence);
      if (::ftruncate(fd, *old_size) != 0) RaiseWriteError(error, "write", target, consequence);
      RaiseWriteError(error, "write", target, kNothingWritten);
    }
    started = started || written > 0;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Copies the extended attributes of the file `target` onto `fd`, its access list included, and
// removes an access list `fd` got from its folder's default that the target does not have, so
// the new file grants what the old one granted. Attributes the process may not set (another
// security module's) are left; an access list that cannot be kept raises.
void KeepExtendedAttributes(int fd, const std::string& target) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::llistxattr(target.c_str(), nullptr, 0);
    // A target removed since it was examined (by a tool that takes no lock) is a new file,
    // which keeps what its folder gives it.
    if (size < 0 && (errno == ENOTSUP || errno == ENODATA || errno == ENOENT)) return;
    if (size < 0) RaiseWriteError(errno, "read the attributes of", target);
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::llistxattr(target.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno == ENOENT) return;
    if (errno != ERANGE) RaiseWriteError(errno, "read the attributes of", target);
  }
  bool has_access_list = false;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    const bool access_list = std::strcmp(name, kAccessList) == 0;
    ssize_t size;
    do {
      size = ::lgetxattr(target.c_str(), name, nullptr, 0);
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        size = ::lgetxattr(target.c_str(), name, value.data(), value.size());
      }
    } while (size < 0 && errno == ERANGE);
    if (size < 0 && (errno == ENODATA || errno == ENOENT)) continue;  // removed meanwhile
    if (size < 0) RaiseWriteError(errno, "read the attributes of", target);
    if (::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size), 0) != 0 &&
        (access_list || (errno != EPERM && errno != EACCES && errno != ENOTSUP))) {
      RaiseWriteError(errno, access_list ? "keep the access list of" : "keep the attributes of",
                      target);
    }
    has_access_list = has_access_list || access_list;
  }
  if (!has_access_list && ::fremovexattr(fd, kAccessList) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    RaiseWriteError(errno, "keep the access list of", target);
  }
}

// Gives the temporary file the target's owner, group, extended attributes and mode; false, with
// nothing else done, when the owner cannot be kept (the process is not root and the file is
// another user's), since a replaced file would then take the file from its owner. The group is
// kept where the process may change it (the owner may give the file a group it belongs to); one
// that cannot be kept is granted no more than the target granted everyone else, so the saving
// user's group never gains access. The mode comes last, since a change of owner clears the
// set-id bits, and it sets the access list's mask.
bool KeepOwnerAndMode(int fd, const struct stat& target_info, const std::string& target) {
  const auto may_not = [](int error) { return error == EPERM || error == EINVAL; };
  bool group_kept = true;
  if (::fchown(fd, target_info.st_uid, target_info.st_gid) != 0) {
    if (!may_not(errno)) RaiseWriteError(errno, "keep the owner of", target);
    if (target_info.st_uid != ::geteuid()) return false;
    if (::fchown(fd, static_cast<uid_t>(-1), target_info.st_gid) != 0) {
      if (!may_not(errno)) RaiseWriteError(errno, "keep the group of", target);
      group_kept = false;
    }
  }
  KeepExtendedAttributes(fd, target);
  mode_t mode = target_info.st_mode & 07777;
  if (!group_kept) mode &= ~(S_IRWXG & ~((mode & S_IRWXO) << 3));
  if (::fchmod(fd, mode) != 0) RaiseWriteError(errno, "keep the permissions of", target);
  return true;
}

// The errors of a rename that mean this name cannot be replaced by another file, though the file
// itself may be written: a mount point (a file bound into a container), a name on another mount,
// a sticky folder's file of another user.
bool CannotReplaceName(int error) { return error == EBUSY || error == EXDEV || error == EPERM; }

// Writes `bytes` into the file `name` of `folder` itself, then cuts it to length and flushes it;
// with `expected`, only when the name is still that regular file, else into a new file of that
// name. Not atomic: a reader during the write, or the file after a crash in it, can hold part of
// the new bytes over the old. Room is reserved first where the file system can, so a full disk
// refuses the save before the old bytes change.
void WriteInPlace(int folder, const std::string& name, std::string_view bytes,
                  const std::string& target, const struct stat* expected) {
  // Never waits: a FIFO or device put in the file's place is refused, not opened.
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const UniqueFd fd(expected != nullptr
                        ? ::openat(folder, name.c_str(), kFlags)
                        : ::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
  // ENXIO: a FIFO that no one reads.
  if (!fd.valid() && errno != ENXIO) RaiseWriteError(errno, "write", target);
  struct stat info;
  if (fd.valid() && ::fstat(fd.get(), &info) != 0) RaiseWriteError(errno, "write", target);
  if (!fd.valid() || !S_ISREG(info.st_mode) ||
      (expected != nullptr &&
       (info.st_dev != expected->st_dev || info.st_ino != expected->st_ino))) {
    throw runtime::RaisedError(
        runtime::kPathFileAccessError, std::string(kErrorSource),
        std::string(runtime::StandardErrorText(runtime::kPathFileAccessError)) + ": '" + target +
            "' is not the regular file that was to be saved (it was replaced meanwhile, or is a "
            "pipe or device); nothing was written");
  }
  // Room is reserved without changing the size: a reservation that fails partway must not leave
  // the file longer (padded with NULs, which no load accepts), and what it took is given back.
  const auto size = static_cast<off_t>(bytes.size());
  if (size > info.st_size && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const int error = errno;
    if (::ftruncate(fd.get(), info.st_size) != 0) RaiseWriteError(errno, "make room for", target);
    RaiseWriteError(error, "make room for", target, kNothingWritten);
  }
  constexpr std::string_view kTorn = "; the file may now be partly written";
  WriteAll(fd.get(), bytes, target, kTorn, info.st_size);
  if (::ftruncate(fd.get(), size) != 0) RaiseWriteError(errno, "write", target, kTorn);
  if (::fsync(fd.get()) != 0) RaiseWriteError(errno, "flush", target, kTorn);
}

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

void SyncFolder(int folder, const std::string& target) {
  const UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The file is already replaced: a folder we may write but not read cannot be flushed by us,
  // and saying the save failed would be wrong.
  if (!fd.valid() && errno == EACCES) return;
  if (!fd.valid()) RaiseWriteError(errno, "open the folder of", target);
  // Some file systems cannot flush a folder; the rename is then as durable as they make it.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    RaiseWriteError(errno, "flush the folder of", target);
  }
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
  // No name in such a folder can be replaced or removed, a temporary file's neither.
  if (IsAppendOnly(folder_path)) {
    WriteInPlace(folder.get(), name, bytes, target, exists ? &target_info : nullptr);
    SyncFolder(folder.get(), target);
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
    WriteInPlace(folder.get(), name, bytes, target, &target_info);
    return;
  }
  // The bytes are flushed: what close could report about them, fsync has reported.
  temporary.fd.Reset();
  SyncFolder(folder.get(), target);
}

}  // namespace vantry::xml
