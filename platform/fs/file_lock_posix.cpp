// Linux: settings-file locks as open-file-description locks, stamps from stat and the inode's
// generation.
#include "platform/fs/file_lock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/fs/interrupted_write_posix.h"
#include "platform/fs/lock_wait.h"
#include "platform/fs/save_target_posix.h"
#include "platform/fs/unique_fd_posix.h"

namespace vantry::fs {
namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

FileStamp StampFrom(const struct stat& info) {
  return {.device = static_cast<std::uint64_t>(info.st_dev),
          .file = static_cast<std::uint64_t>(info.st_ino),
          .size = static_cast<std::uint64_t>(info.st_size),
          .modified_ns = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
          .changed_ns = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
}

// The stamp of the file open as `fd`, whose fstat is `info`, with its generation where the file
// system keeps one (ext2/3/4, XFS, Btrfs; not tmpfs, nor most network file systems).
FileStamp StampOfOpen(int fd, const struct stat& info) {
  FileStamp stamp = StampFrom(info);
  unsigned int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) stamp.generation = generation;
  return stamp;
}

// One try at the lock byte `offset` of `fd`, exclusive (F_WRLCK) or shared (F_RDLCK).
Locked LockByte(int fd, std::uint64_t offset, bool exclusive) {
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? Locked::kBusy : Locked::kNoLocks;
  }
  return Locked::kYes;
}

void UnlockByte(int fd, std::uint64_t offset) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

// Takes the lock of `fd` behind any writer waiting for it (LockInTurn).
Locked LockInOrder(int fd, bool exclusive) {
  return LockInTurn(
      {.take = [fd](std::uint64_t offset,
                    bool exclusive_byte) { return LockByte(fd, offset, exclusive_byte); },
       .release = [fd](std::uint64_t offset) { UnlockByte(fd, offset); }},
      exclusive);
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

// Locks `fd`, a new file named `temporary` (or unnamed when empty), writes `content` into it,
// then links it to `path`, which fails rather than replace a file: the name appears only with the
// whole content. The descriptor, or -1 with errno set.
int LinkLocked(int fd, const std::string& temporary, const std::string& path,
               std::string_view content) {
  int error = 0;
  if (LockByte(fd, FileLock::kLockOffset, true) != Locked::kYes) {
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

// The file whose aside name (AsideName) counts for an opener of `path`: its final target behind
// links, which a save replaces, so the link stays a link; `path` where the links cannot be
// followed (the open then reports why).
std::string ReplacedFile(const std::string& path) {
  try {
    return FinalTarget(path);
  } catch (...) {
    return path;
  }
}

// A file under the aside name of `path` (AsideName), open for reading: only a regular file, not
// a link, counts, and whether it is this user's own (the owner is the process's user) decides
// whether it may be put back or removed: another user may plant any file under that name.
struct Aside {
  int fd = -1;
  bool own = false;
};

Aside OpenAside(const std::string& path) {
  const int fd = ::open(AsideName(path).c_str(), O_RDONLY | O_NOFOLLOW | kOpenFlags);
  if (fd < 0) return {};
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {};
  }
  return {.fd = fd, .own = info.st_uid == ::geteuid()};
}

// Whether the name `path` is taken by a regular file (not followed through a link).
bool HoldsFile(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether a save holds the lock of the aside file `fd` (one try).
bool Saving(int fd) { return LockByte(fd, FileLock::kLockOffset, false) == Locked::kBusy; }

// For the holder of the exclusive lock of the standing file `path`: no save can set it aside
// meanwhile, so this user's aside file that no save holds is stale (its save died after its
// second move) and goes, with any incoming file of a save that died before.
void RemoveStaleAside(const std::string& path) {
  const Aside aside = OpenAside(path);
  bool saving = false;
  if (aside.fd >= 0) {
    saving = Saving(aside.fd);
    if (aside.own && !saving && StillNamed(AsideName(path), aside.fd)) {
      ::unlink(AsideName(path).c_str());
    }
    ::close(aside.fd);
  }
  if (!saving && HoldsFile(IncomingName(path))) ::unlink(IncomingName(path).c_str());
}

// Settles this user's aside file `aside` of `path`, locked shared by this opener (no save holds
// it), while `path` is missing: put back when its save died between its moves (its incoming file
// is still there; it stays for the next holder of the exclusive lock, since a live save may
// have taken that name meanwhile), else removed as stale. True when the caller must look again.
bool SettleDeadAside(const std::string& path, int aside) {
  if (StampOf(path) || !StillNamed(AsideName(path), aside)) return true;
  if (!HoldsFile(IncomingName(path))) return ::unlink(AsideName(path).c_str()) == 0;
  return ::renameat2(AT_FDCWD, AsideName(path).c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) ==
             0 ||
         errno == EEXIST;
}

// For an opener that found `path` missing: whether a Windows save is replacing the file, its old
// file set aside (AsideName), or was until a moment ago. Then waits until that save is done (it
// holds the old file's lock, exclusively, until then) and answers true, so the caller looks at
// `path` again. A file left aside by a save that died is settled (SettleDeadAside) when it is
// this user's; another user's is waited for only while a save holds it, never moved.
bool AwaitReplacement(const std::string& path) {
  const Aside aside = OpenAside(path);
  // The save may have put its new file in place and removed the old one since the caller looked.
  if (aside.fd < 0) return StampOf(path).has_value();
  bool again;
  if (!aside.own) {
    again = Saving(aside.fd) || StampOf(path);
    if (again) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    const Locked locked =
        TryUntilLimit([&] { return LockByte(aside.fd, FileLock::kLockOffset, false); }, true);
    if (locked == Locked::kBusy) {
      ::close(aside.fd);
      RaiseLocked(path);
    }
    again = locked == Locked::kYes && SettleDeadAside(path, aside.fd);
  }
  ::close(aside.fd);
  return again;
}

// For a creator that has just named `path`: whether a save has the name missing meanwhile (it
// holds an aside file) or died between its moves, so the creation is taken back and the caller
// looks again; any other aside file is stale, removed under the new file's lock.
bool AsideInTheWay(const std::string& path) {
  const Aside aside = OpenAside(path);
  if (aside.fd < 0) return false;
  const bool in_the_way = Saving(aside.fd) || (aside.own && HoldsFile(IncomingName(path)));
  ::close(aside.fd);
  if (!in_the_way) RemoveStaleAside(path);
  return in_the_way;
}

// Settles what an interrupted in-place save left beside the file `path`, locked as `fd`
// (`exclusive`ly or not), before the lock is handed out: the holder of the exclusive lock puts
// the file back from its journal. A shared holder cannot make its lock exclusive without letting it
// go: false tells the caller to open the file for writing and lock it exclusively first, unless it
// `tried` that already (it may not write the file, and its load reads what the journal kept
// instead). Closes `fd` when it raises.
bool SettleInterruptedWrite(const std::string& path, int fd, bool exclusive, bool tried) {
  if (!HasInterruptedWrite(path, fd)) return true;
  if (!exclusive) return tried;
  try {
    RecoverInterruptedWrite(path, fd);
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

std::int64_t StampClockNow() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Only a regular file is opened for its generation: opening a device may act on it.
  if (!S_ISREG(info.st_mode)) return StampFrom(info);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | kOpenFlags));
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return StampFrom(info);
  return StampOfOpen(fd.get(), info);
}

std::optional<FileStamp> ReadStamped(
    const std::string& path,
    const std::function<bool(const FileStamp& before, std::string_view piece)>& take) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | kOpenFlags));
  struct stat info;
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const FileStamp before = StampOfOpen(fd.get(), info);
  char piece[32 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    if (!take(before, std::string_view(piece, static_cast<std::size_t>(got)))) return std::nullopt;
  }
  if (::fstat(fd.get(), &info) != 0 || StampOfOpen(fd.get(), info) != before) return std::nullopt;
  return before;
}

FileLock FileLock::Acquire(const std::string& path, Purpose purpose, std::string_view content) {
  bool may_create = purpose != Purpose::kRead;
  bool write = purpose == Purpose::kUpdate;
  // Looking again at a file deleted, created or set aside meanwhile is bounded too; each file
  // that replaced the locked one gets a wait of its own, as the first did.
  auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
  for (bool first = true;; first = false) {
    if (!first && std::chrono::steady_clock::now() >= give_up) RaiseLocked(path);
    bool exclusive = false;
    int fd = -1;
    if (write) {
      fd = ::open(path.c_str(), O_RDWR | kOpenFlags);
      exclusive = fd >= 0;
    }
    if (fd < 0 && (!write || errno != ENOENT)) fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0) {
      if (errno != ENOENT) return {};
      if (AwaitReplacement(ReplacedFile(path))) continue;
      if (!may_create) return {};
      fd = CreateLocked(path, content);
      if (fd >= 0) {
        FileLock created = Created(fd, path);
        // Named while a Windows save had the name missing: taken back (its release removes
        // it), and that save waited for.
        if (!AsideInTheWay(path)) return created;
        continue;
      }
      if (errno != EEXIST) return {};
      // Created meanwhile: lock it; a link to no file is locked no further.
      struct stat link;
      may_create = ::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode);
      continue;
    }
    struct stat info;
    const Locked locked = ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
                              ? Locked::kNoLocks
                              : LockInOrder(fd, exclusive);
    if (locked != Locked::kYes) {
      ::close(fd);
      if (locked == Locked::kBusy) RaiseLocked(path);
      return {};
    }
    if (!StillNamed(path, fd)) {
      ::close(fd);  // replaced while this waited: lock the new file
      give_up = std::chrono::steady_clock::now() + kWaitLimit;
      continue;
    }
    // The lock is held and `path` still names the locked file: an interrupted in-place save is
    // settled here, exclusively (a reader that finds one comes round again for the exclusive
    // lock, as for an empty file below).
    if (!SettleInterruptedWrite(path, fd, exclusive, write)) {
      ::close(fd);
      write = true;
      continue;
    }
    // An empty file (a creation killed before it wrote, by an older build) holds no document:
    // a creation takes it for a missing one, replaced by the first save.
    if (purpose == Purpose::kCreate && ::fstat(fd, &info) == 0 && info.st_size == 0) {
      if (exclusive) {
        const auto stamp = [fd]() -> std::optional<FileStamp> {
          struct stat now;
          if (::fstat(fd, &now) != 0) return std::nullopt;
          return StampFrom(now);
        };
        if (StaysEmpty(stamp)) return Created(fd, path);
        ::close(fd);  // being written by another program: read what it writes
        continue;
      }
      if (!write) {
        ::close(fd);
        write = true;
        continue;
      }
    }
    if (exclusive) RemoveStaleAside(ReplacedFile(path));
    // A reader that took the exclusive lock to settle goes on with the shared one (a lock of its
    // own open file changes type at once, with no moment unlocked).
    if (exclusive && purpose != Purpose::kUpdate) LockByte(fd, kLockOffset, false);
    return FileLock(fd, path, false, StampFrom(info));
  }
}

FileLock FileLock::Created(std::intptr_t handle, const std::string& path) {
  struct stat info;
  FileLock lock(handle, path, true, {});
  if (::fstat(static_cast<int>(handle), &info) == 0) {
    lock.created_stamp_ = StampFrom(info);
    lock.held_ = lock.created_stamp_;
  }
  return lock;
}

bool FileLock::Holds(const FileStamp& stamp) const {
  return held() && stamp.device == held_.device && stamp.file == held_.file;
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

}  // namespace vantry::fs
