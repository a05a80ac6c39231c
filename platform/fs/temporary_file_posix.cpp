// Temporary files beside a saved file, marked by open-file-description locks.
#include "platform/fs/temporary_file_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>

namespace vantry::fs {
namespace {

// Names taken by others (planted ones included) are passed over. A name is a random 64-bit
// number, so that many tries meet only names made to fail on purpose, and no one can plant them
// all; the bound only stops a folder that refuses every name in a way that looks like EEXIST.
constexpr int kAttempts = 1000;

// A random number for a temporary name, which no one can tell in advance.
std::uint64_t RandomNumber() {
  std::uint64_t number = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&number);
  std::size_t got = 0;
  while (got < sizeof number) {
    const ssize_t read = ::getrandom(bytes + got, sizeof number - got, 0);
    if (read > 0) {
      got += static_cast<std::size_t>(read);
    } else if (errno != EINTR) {
      // No random source (a very old kernel): the clock still varies between tries.
      static std::atomic<std::uint64_t> counter{0};
      return static_cast<std::uint64_t>(::clock()) * 1000003u + counter.fetch_add(1);
    }
  }
  return number;
}

// True when `name` in `folder` is still the file open as `fd`.
bool NamesFile(int folder, const char* name, int fd) {
  struct stat named, opened;
  return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // l_start 0 and l_len 0: the whole file, however long it grows
  return lock;
}

// Removes `entry` when no writer holds its lock. The lock is held from the probe to the unlink,
// so a writer that created the file but has not locked it yet waits, then sees its name gone.
void RemoveIfStale(int folder, const char* entry) {
  struct stat named;
  // Only regular files: opening a device or a FIFO that merely has our name could do harm.
  if (::fstatat(folder, entry, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const UniqueFd fd(
      ::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return;
  struct flock probe = WholeFile(F_RDLCK);
  if (::fcntl(fd.get(), F_OFD_SETLK, &probe) != 0) return;  // being written, or no such locks here
  if (NamesFile(folder, entry, fd.get())) ::unlinkat(folder, entry, 0);
}

}  // namespace

int CreateTemporary(int folder_fd, std::string_view name, mode_t mode, Temporary* out) {
  for (int attempt = 1;; ++attempt) {
    std::string candidate =
        TemporaryName(name, static_cast<unsigned long long>(::getpid()), RandomNumber());
    UniqueFd fd(::openat(folder_fd, candidate.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
      if (errno == EEXIST && attempt < kAttempts) continue;
      return errno;
    }
    struct flock lock = WholeFile(F_WRLCK);
    int locked;
    do {
      locked = ::fcntl(fd.get(), F_OFD_SETLKW, &lock);
    } while (locked != 0 && errno == EINTR);
    // Where the file system has no such locks the file goes unmarked: a stale check there cannot
    // take the lock either, so it leaves the file alone.
    if (locked == 0 && !NamesFile(folder_fd, candidate.c_str(), fd.get())) {
      // A stale check took the file for a dead writer's before the lock was ours, and removed it.
      if (attempt < kAttempts) continue;
      return EEXIST;
    }
    out->fd = std::move(fd);
    out->name = std::move(candidate);
    return 0;
  }
}

void RemoveStaleTemporaries(int folder_fd, std::string_view name) {
  UniqueFd readable(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) return;  // a folder we may not list: the files wait for a later save
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(readable.get()), &::closedir);
  if (listing == nullptr) return;
  readable.Release();  // the listing owns the descriptor now
  while (const dirent* entry = ::readdir(listing.get())) {
    if (IsTemporaryOf(entry->d_name, name)) RemoveIfStale(::dirfd(listing.get()), entry->d_name);
  }
}

}  // namespace vantry::fs
