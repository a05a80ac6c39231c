// Atomic replacement of a file over POSIX calls.
#include "platform/xml/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"

namespace vantry::xml {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup

[[noreturn]] void RaiseWriteError(int errno_value, std::string_view what, const std::string& path) {
  // A missing folder is a missing path, not a missing file: the file is about to be created.
  if (errno_value == ENOENT) {
    throw runtime::RaisedError(runtime::kPathNotFound, std::string(kErrorSource),
                               "Path not found: cannot " + std::string(what) + " '" + path + "' (" +
                                   std::strerror(errno_value) + ")");
  }
  runtime::RaiseErrno(errno_value, "cannot " + std::string(what), path, kErrorSource);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

// Temporary files of a save to "folder/name" are "folder/.name.PID.N.tmp": PID is the saving
// process, N counts its saves.
std::string TemporaryPrefix(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? "." + target
                                    : target.substr(0, slash + 1) + "." + target.substr(slash + 1);
}

// The saving process's id when `entry` (a name in the target's folder) is a temporary file of a
// save to the file whose temporary names start with `prefix` (the folder-less part of
// TemporaryPrefix), or 0.
pid_t OwnerOfTemporary(std::string_view entry, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!entry.starts_with(prefix) || !entry.ends_with(kSuffix)) return 0;
  std::string_view rest = entry.substr(prefix.size());  // ".PID.N" then kSuffix
  if (rest.size() < kSuffix.size() + 4 || rest[0] != '.') return 0;
  rest = rest.substr(1, rest.size() - 1 - kSuffix.size());
  pid_t pid = 0;
  const auto [pid_end, pid_error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (pid_error != std::errc() || pid_end == rest.data() || *pid_end != '.') return 0;
  const std::string_view count = rest.substr(static_cast<std::size_t>(pid_end - rest.data()) + 1);
  if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return pid;
}

// Removes the temporary files that saves to `target` left when their process was killed, so
// killed saves cannot pile files up beside the target. A file is stale only when its owner is
// gone (ESRCH): a live owner, one of another user (EPERM) or our own process may still be
// writing it. Best effort: a folder that cannot be listed leaves the files for a later save.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string prefix = TemporaryPrefix(target);
  const std::size_t slash = prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
  const std::string_view own_prefix =
      std::string_view(prefix).substr(slash == std::string::npos ? 0 : slash + 1);
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const pid_t owner = OwnerOfTemporary(entry->d_name, own_prefix);
    if (owner <= 0 || owner == ::getpid()) continue;
    if (::kill(owner, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

// Creates a temporary file beside `target`, exclusively, with mode 0666 less the umask.
int CreateTemporary(const std::string& target, std::string* temporary) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = TemporaryPrefix(target);
  for (int attempt = 0;; ++attempt) {
    *temporary = prefix + "." + std::to_string(::getpid()) + "." +
                 std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 100) RaiseWriteError(errno, "create a file beside", target);
  }
}

void WriteAll(int fd, std::string_view bytes, const std::string& target) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      RaiseWriteError(errno, "write", target);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void SyncFolder(const std::string& target) {
  const std::string folder = FolderOf(target);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file is already replaced: a folder we may write but not read cannot be flushed by us,
  // and saying the save failed would be wrong.
  if (fd < 0 && errno == EACCES) return;
  if (fd < 0) RaiseWriteError(errno, "open the folder of", target);
  // Some file systems cannot flush a folder; the rename is then as durable as they make it.
  const bool failed = ::fsync(fd) != 0 && errno != EINVAL;
  const int error = errno;
  ::close(fd);
  if (failed) RaiseWriteError(error, "flush the folder of", target);
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  // The system reads a path up to its first NUL; the temporary name is built from the same text.
  const std::string target = FinalTarget(path.c_str());
  // Renaming would replace a read-only file too; its owner meant it to stay as it is.
  if (::access(target.c_str(), W_OK) != 0 && errno != ENOENT)
    RaiseWriteError(errno, "write", target);
  RemoveStaleTemporaries(target);
  std::string temporary;
  const int fd = CreateTemporary(target, &temporary);
  bool open = true;
  try {
    struct stat info;
    if (::stat(target.c_str(), &info) == 0 && ::fchmod(fd, info.st_mode & 07777) != 0) {
      RaiseWriteError(errno, "keep the permissions of", target);
    }
    WriteAll(fd, bytes, target);
    if (::fsync(fd) != 0) RaiseWriteError(errno, "flush", target);
    open = false;  // close releases the descriptor even when it reports an error
    if (::close(fd) != 0) RaiseWriteError(errno, "write", target);
    if (::rename(temporary.c_str(), target.c_str()) != 0) RaiseWriteError(errno, "replace", target);
  } catch (...) {
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  SyncFolder(target);
}

}  // namespace vantry::xml
