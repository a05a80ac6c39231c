// Linux: the settings-file lock's calls (file_handle.h) over open-file-description locks, and
// stamps from stat and the inode's generation.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/fs/file_handle.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/interrupted_write_posix.h"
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
FileStamp StampWithGeneration(int fd, const struct stat& info) {
  FileStamp stamp = StampFrom(info);
  unsigned int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) stamp.generation = generation;
  return stamp;
}

// One try at the lock byte `offset` of `fd`, exclusive (F_WRLCK) or shared (F_RDLCK); or letting
// it go (F_UNLCK, which cannot fail).
Locked SetLock(int fd, std::uint64_t offset, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? Locked::kBusy : Locked::kNoLocks;
  }
  return Locked::kYes;
}

int Fd(NativeFile file) { return static_cast<int>(file); }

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

// Locks `fd`, a new file named `temporary` (or unnamed when empty), writes `content` into it,
// then links it to `path`, which fails rather than replace a file: the name appears only with the
// whole content. The descriptor, or -1 with errno set.
int LinkLocked(int fd, const std::string& temporary, const std::string& path,
               std::string_view content) {
  int error = 0;
  if (SetLock(fd, FileLock::kLockOffset, F_WRLCK) != Locked::kYes) {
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

// The file CreateLocked makes: without a name where the file system can (so nothing is left
// behind, even where names cannot be removed, as in an append-only folder), else under a name of
// its own; locked, written, then linked to `path`. Its descriptor, or -1 with errno EEXIST when
// `path` exists, another errno when it cannot be created so.
int CreateAndLink(const std::string& path, std::string_view content) {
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

}  // namespace

void FileHandle::Close() noexcept {
  if (valid()) ::close(Fd(Release()));
}

Opened OpenNamed(const std::string& path, bool write) {
  const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | kOpenFlags);
  if (fd >= 0) return {.file = FileHandle(fd)};
  return {.file = FileHandle(),
          .failure = errno == ENOENT ? Opened::Failure::kMissing : Opened::Failure::kOther};
}

Opened CreateLocked(const std::string& path, std::string_view content) {
  const int fd = CreateAndLink(path, content);
  if (fd >= 0) return {.file = FileHandle(fd)};
  return {.file = FileHandle(),
          .failure = errno == EEXIST ? Opened::Failure::kExists : Opened::Failure::kOther};
}

bool IsLockable(NativeFile file) {
  struct stat info;
  return ::fstat(Fd(file), &info) == 0 && S_ISREG(info.st_mode);
}

Locked LockByte(NativeFile file, std::uint64_t offset, bool exclusive) {
  return SetLock(Fd(file), offset, exclusive ? F_WRLCK : F_RDLCK);
}

void UnlockByte(NativeFile file, std::uint64_t offset) { SetLock(Fd(file), offset, F_UNLCK); }

// A lock of the descriptor's own open file description changes type at once.
void KeepShared(NativeFile file) { SetLock(Fd(file), FileLock::kLockOffset, F_RDLCK); }

std::optional<FileStamp> StampOfOpen(NativeFile file) {
  struct stat info;
  if (::fstat(Fd(file), &info) != 0) return std::nullopt;
  return StampWithGeneration(Fd(file), info);
}

bool SameFile(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.file == b.file;
}

bool StillNamed(const std::string& path, NativeFile file) {
  struct stat named, open;
  return ::stat(path.c_str(), &named) == 0 && ::fstat(Fd(file), &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool IsLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool HoldsFile(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReplacedFile(const std::string& path) {
  try {
    return FinalTarget(path);
  } catch (...) {
    return path;
  }
}

bool SettleInterruptedWrite(const std::string& path, NativeFile file, bool exclusive, bool tried) {
  if (!HasInterruptedWrite(path, Fd(file))) return true;
  if (!exclusive) return tried;
  RecoverInterruptedWrite(path, Fd(file));
  return true;
}

Aside OpenAside(const std::string& path) {
  FileHandle file(::open(AsideName(path).c_str(), O_RDONLY | O_NOFOLLOW | kOpenFlags));
  struct stat info;
  if (!file.valid() || ::fstat(Fd(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {.file = std::move(file), .own = info.st_uid == ::geteuid()};
}

bool RemoveName(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool MoveToFreeName(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ||
         errno == EEXIST;
}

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
  return StampWithGeneration(fd.get(), info);
}

std::optional<FileStamp> ReadStamped(
    const std::string& path,
    const std::function<bool(const FileStamp& before, std::string_view piece)>& take) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | kOpenFlags));
  struct stat info;
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const FileStamp before = StampWithGeneration(fd.get(), info);
  char piece[32 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    if (!take(before, std::string_view(piece, static_cast<std::size_t>(got)))) return std::nullopt;
  }
  if (::fstat(fd.get(), &info) != 0 || StampWithGeneration(fd.get(), info) != before)
    return std::nullopt;
  return before;
}

}  // namespace vantry::fs
