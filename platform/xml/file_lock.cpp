// Linux: settings-file locks as open-file-description locks, stamps from stat.
#include "platform/xml/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/xml/interrupted_write.h"
#include "platform/xml/lock_wait.h"

namespace vantry::xml {
namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

FileStamp StampFrom(const struct stat& info) {
  return {.device = static_cast<std::uint64_t>(info.st_dev),
          .file = static_cast<std::uint64_t>(info.st_ino),
          .size = static_cast<std::uint64_t>(info.st_size),
          .modified_ns = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
          .changed_ns = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
}

// Takes the lock of `fd` (F_WRLCK or F_RDLCK), trying again for a bounded time when `wait`.
Locked Lock(int fd, short type, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(FileLock::kLockOffset);
  lock.l_len = 1;
  return TryUntilLimit(
      [&] {
        while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
          if (errno == EINTR) continue;
          return errno == EAGAIN || errno == EACCES ? Locked::kBusy : Locked::kNoLocks;
        }
        return Locked::kYes;
      },
      wait);
}

// Writes all of `content` into `fd` and flushes it; false with errno set when it cannot.
bool WriteWhole(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return ::fsync(fd) == 0;
}

// Whether `path` still names the file open as `fd`.
bool StillNamed(const std::string& path, int fd) {
  struct stat named, open;
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Locks `fd`, a new file named `temporary` (or unnamed when empty), writes `content` into it,
// then links it to `path`, which fails rather than replace a file: the name appears only with the
// whole content. The descriptor, or -1 with errno set.
int LinkLocked(int fd, const std::string& temporary, const std::string& path,
               std::string_view content) {
  int error = 0;
  if (Lock(fd, F_WRLCK, false) != Locked::kYes) {
    error = errno;
  } else if (!WriteWhole(fd, content)) {
    error = errno;
  } else if (temporary.empty() ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                          AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0
                               : ::link(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (!temporary.empty()) ::unlink(temporary.c_str());
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

// Creates `path` as a new file holding `content`, already locked: made without a name where the
// file system can (so nothing is left behind, even where names cannot be removed, as in an
// append-only folder), else under a name of its own, locked, written, then linked to `path`. The
// descriptor of the locked new file, or -1 with errno EEXIST when `path` exists, another errno
// when it cannot be created so.
int CreateLocked(const std::string& path, std::string_view content) {
  const std::string folder = FolderOf(path);
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | kOpenFlags, 0666);
  if (unnamed >= 0) {
    const int fd = LinkLocked(unnamed, "", path, content);
    // Without /proc the unnamed file cannot be linked: make a named one.
    if (fd >= 0 || errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return fd;
  }
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      folder + "/.vantry-new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
  if (fd < 0) return -1;
  return LinkLocked(fd, temporary, path, content);
}

// Settles what an interrupted in-place save left beside the file `path`, locked as `fd`
// (`exclusive`ly or not), before the lock is handed out: the holder of the exclusive lock puts
// the file back from its journal. A shared holder cannot make its lock exclusive without letting it
// go: false tells the caller to open the file for writing and lock it exclusively first, unless it
// `tried` that already (it may not write the file, and its load reads what the journal kept
// instead). Closes `fd` when it raises.
bool SettleInterruptedWrite(const std::string& path, int fd, bool exclusive, bool tried) {
  if (!HasInterruptedWrite(path)) return true;
  if (!exclusive) return tried;
  try {
    RecoverInterruptedWrite(path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return true;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::string folder(256, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return {};
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::char_traits<char>::length(folder.c_str()));
  // getcwd names a folder it cannot reach from the root "(unreachable)/...": no path.
  if (!folder.starts_with('/')) return {};
  return (folder == "/" ? folder : folder + "/") + path;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return StampFrom(info);
}

std::optional<FileStamp> StampIfHolding(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) return std::nullopt;
  std::optional<FileStamp> stamp;
  struct stat before, after;
  if (::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) &&
      static_cast<std::uint64_t>(before.st_size) == content.size()) {
    // Compared a piece at a time as it is read, against the bytes themselves, so no copy of the
    // whole file is made; read to its end, so a file that grew shows too.
    char piece[32 * 1024];
    std::size_t length = 0;
    bool same = true;
    while (same) {
      const ssize_t got = ::read(fd, piece, sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        same = got == 0;
        break;
      }
      const auto count = static_cast<std::size_t>(got);
      same = count <= content.size() - length &&
             std::memcmp(piece, content.data() + length, count) == 0;
      length += count;
    }
    if (same && length == content.size() && ::fstat(fd, &after) == 0 &&
        StampFrom(before) == StampFrom(after)) {
      stamp = StampFrom(after);
    }
  }
  ::close(fd);
  return stamp;
}

FileLock FileLock::Acquire(const std::string& path, Purpose purpose, std::string_view content) {
  bool may_create = purpose == Purpose::kCreate;
  bool settling = false;  // a reader taking the exclusive lock to settle an interrupted save
  for (;;) {
    short type = F_RDLCK;
    int fd = -1;
    if (purpose != Purpose::kRead || settling) {
      fd = ::open(path.c_str(), O_RDWR | kOpenFlags);
      if (fd >= 0) type = F_WRLCK;
    }
    if (fd < 0 && (purpose == Purpose::kRead || errno != ENOENT)) {
      fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    }
    if (fd < 0) {
      if (errno != ENOENT || !may_create) return {};
      fd = CreateLocked(path, content);
      if (fd >= 0) return Created(fd, path);
      if (errno != EEXIST) return {};
      // Created meanwhile, or a link to no file: lock what is there, once.
      may_create = false;
      continue;
    }
    struct stat info;
    const Locked locked =
        ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ? Locked::kNoLocks : Lock(fd, type, true);
    if (locked != Locked::kYes) {
      ::close(fd);
      if (locked == Locked::kBusy) RaiseLocked(path);
      return {};
    }
    if (StillNamed(path, fd)) {
      if (!SettleInterruptedWrite(path, fd, type == F_WRLCK, settling)) {
        ::close(fd);
        settling = true;
        continue;
      }
      // A reader that took the exclusive lock to settle goes on with the shared one (a lock of
      // its own open file changes type at once, with no moment unlocked).
      if (purpose == Purpose::kRead && type == F_WRLCK) Lock(fd, F_RDLCK, false);
      // An empty file (a creation killed before it wrote, by an older build) holds no document:
      // a creation takes it for a missing one, replaced by the first save.
      if (purpose == Purpose::kCreate && type == F_WRLCK && ::fstat(fd, &info) == 0 &&
          info.st_size == 0) {
        return Created(fd, path);
      }
      return FileLock(fd, path, false);
    }
    ::close(fd);  // replaced while this waited: lock the new file
  }
}

FileLock FileLock::Created(std::intptr_t handle, const std::string& path) {
  struct stat info;
  FileLock lock(handle, path, true);
  if (::fstat(static_cast<int>(handle), &info) == 0) lock.created_stamp_ = StampFrom(info);
  return lock;
}

void FileLock::Release() noexcept {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // A creation whose first save failed leaves no file behind.
  struct stat info;
  if (created_ && ::fstat(fd, &info) == 0 && StampFrom(info) == created_stamp_ &&
      StillNamed(path_, fd)) {
    ::unlink(path_.c_str());
  }
  ::close(fd);
}

}  // namespace vantry::xml
