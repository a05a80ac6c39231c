// What every way of writing a saved file shares, over POSIX calls.
#include "platform/fs/save_target_posix.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/errors.h"
#include "platform/fs/unique_fd_posix.h"
#include "platform/fs/write_mark_posix.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::fs {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup
constexpr char kAccessList[] = "system.posix_acl_access";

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
    if (IsWriteMarkName(name)) continue;  // the file it is copied to is whole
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

}  // namespace

[[noreturn]] void RaiseWriteError(int errno_value, std::string_view what, const std::string& path,
                                  std::string_view consequence) {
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

void WriteAll(int fd, std::string_view bytes, const std::string& target) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) RaiseWriteError(errno, "write", target);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void OverwriteFile(int fd, std::string_view bytes, const std::string& target) {
  if (::lseek(fd, 0, SEEK_SET) != 0) RaiseWriteError(errno, "write", target);
  WriteAll(fd, bytes, target);
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    RaiseWriteError(errno, "write", target);
  }
  if (::fsync(fd) != 0) RaiseWriteError(errno, "flush", target);
}

bool KeepOwnerAndMode(int fd, const struct stat& target_info, const std::string& target,
                      mode_t mode_bits) {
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
  mode_t mode = target_info.st_mode & mode_bits;
  if (!group_kept) mode &= ~(S_IRWXG & ~((mode & S_IRWXO) << 3));
  if (::fchmod(fd, mode) != 0) RaiseWriteError(errno, "keep the permissions of", target);
  return true;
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

}  // namespace vantry::fs
