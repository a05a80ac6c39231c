// Atomic replacement of a file over POSIX calls, with a durable in-place write where the file's
// name cannot be replaced.
#include "platform/xml/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/temporary_file.h"
#include "platform/xml/unique_fd.h"

namespace vantry::xml {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup

// Raises the error for `errno_value`, saying what failed on `path`, then `consequence` if any.
[[noreturn]] void RaiseWriteError(int errno_value, std::string_view what, const std::string& path,
                                  std::string_view consequence = {}) {
  // A missing folder is a missing path, not a missing file: the file is about to be created.
  const std::int32_t number =
      errno_value == ENOENT ? runtime::kPathNotFound : runtime::StandardErrorForErrno(errno_value);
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
// symbolic links starting there (which need not exist yet).
std::string FinalTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (hops == kMaxLinks) RaiseWriteError(ELOOP, "follow the links of", path);
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) RaiseWriteError(errno, "follow the link", current);
    target.resize(static_cast<std::size_t>(length));
    if (target.empty() || target[0] != '/') target = FolderOf(current) + "/" + target;
    current = std::move(target);
  }
}

void WriteAll(int fd, std::string_view bytes, const std::string& target,
              std::string_view consequence = {}) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      RaiseWriteError(errno, "write", target, consequence);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Gives the temporary file the target's owner, group and mode. Owner and group are kept where the
// process may change them (root may; others may give the file a group they belong to); a file
// of another owner otherwise becomes the saving user's, as any editor that saves by renaming
// leaves it. The mode comes last, since a change of owner clears the set-id bits.
void KeepOwnerAndMode(int fd, const struct stat& target_info, const std::string& target) {
  const auto may_not = [](int error) { return error == EPERM || error == EINVAL; };
  if (::fchown(fd, target_info.st_uid, target_info.st_gid) != 0) {
    if (!may_not(errno)) RaiseWriteError(errno, "keep the owner of", target);
    if (::fchown(fd, static_cast<uid_t>(-1), target_info.st_gid) != 0 && !may_not(errno)) {
      RaiseWriteError(errno, "keep the group of", target);
    }
  }
  if (::fchmod(fd, target_info.st_mode & 07777) != 0) {
    RaiseWriteError(errno, "keep the permissions of", target);
  }
}

// The errors of a rename that mean this name cannot be replaced by another file, though the file
// itself may be written: a mount point (a file bound into a container), a name on another mount,
// a sticky folder's file of another user.
bool CannotReplaceName(int error) { return error == EBUSY || error == EXDEV || error == EPERM; }

// Writes `bytes` into the file `name` of `folder` itself, then cuts it to length and flushes it.
// Not atomic: a reader during the write, or the file after a crash in it, can hold part of the
// new bytes over the old. Room is reserved first where the file system can, so a full disk or a
// size limit refuses the save before the old bytes change.
void WriteInPlace(int folder, const std::string& name, std::string_view bytes,
                  const std::string& target) {
  const UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) RaiseWriteError(errno, "write", target);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) RaiseWriteError(errno, "write", target);
  if (!S_ISREG(info.st_mode)) RaiseWriteError(EINVAL, "write", target);
  const auto size = static_cast<off_t>(bytes.size());
  if (size > info.st_size && ::fallocate(fd.get(), 0, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    RaiseWriteError(errno, "make room for", target);
  }
  constexpr std::string_view kTorn = "; the file may now be partly written";
  WriteAll(fd.get(), bytes, target, kTorn);
  if (::ftruncate(fd.get(), size) != 0) RaiseWriteError(errno, "write", target, kTorn);
  if (::fsync(fd.get()) != 0) RaiseWriteError(errno, "flush", target, kTorn);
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
  // Renaming would replace a read-only file too; its owner meant it to stay as it is.
  if (::access(target.c_str(), W_OK) != 0 && errno != ENOENT) {
    RaiseWriteError(errno, "write", target);
  }
  const UniqueFd folder(::open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) RaiseWriteError(errno, "open the folder of", target);
  const std::string name = NameOf(target);
  RemoveStaleTemporaries(folder.get(), name);

  struct stat target_info;
  const bool exists = ::fstatat(folder.get(), name.c_str(), &target_info, 0) == 0;
  // Until it holds the target's owner and mode, no one but this process may open the file. A new
  // file is created with the mode it keeps (the umask and the folder's default ACL apply).
  Temporary temporary;
  if (const int error = CreateTemporary(folder.get(), name, exists ? 0600 : 0666, &temporary)) {
    RaiseWriteError(error, "create a file beside", target);
  }
  bool replaced = false;
  try {
    WriteAll(temporary.fd.get(), bytes, target);
    if (exists) KeepOwnerAndMode(temporary.fd.get(), target_info, target);
    if (::fsync(temporary.fd.get()) != 0) RaiseWriteError(errno, "flush", target);
    replaced = ::renameat(folder.get(), temporary.name.c_str(), folder.get(), name.c_str()) == 0;
    if (!replaced && !(exists && CannotReplaceName(errno))) {
      RaiseWriteError(errno, "replace", target);
    }
  } catch (...) {
    ::unlinkat(folder.get(), temporary.name.c_str(), 0);
    throw;
  }
  if (!replaced) {
    ::unlinkat(folder.get(), temporary.name.c_str(), 0);
    temporary.fd.Reset();
    WriteInPlace(folder.get(), name, bytes, target);
    return;
  }
  // The bytes are flushed: what close could report about them, fsync has reported.
  temporary.fd.Reset();
  SyncFolder(folder.get(), target);
}

}  // namespace vantry::xml
