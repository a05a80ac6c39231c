// File reads and writes over POSIX calls, so errno names the failure.
#include "platform/resources/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/runtime/standard_errors.h"

namespace vantry::resources {
namespace {

// Moves whole files through raw descriptors, repeating calls that a signal interrupts. Both
// functions close their descriptor before raising through Fail, which does not return. The writer
// fills a sibling file and renames it only once the writes and the close have succeeded.
[[noreturn]] void Fail(int error, std::string_view what, const std::string& path) {
  runtime::RaiseErrno(error, what, path, runtime::kDefaultSource);
}

}  // namespace

std::string ReadFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(errno, "cannot read", path);
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      Fail(error, "cannot read", path);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(errno, "cannot write", temporary);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write changes neither done nor error, so the loop offers the same bytes
    // again; a short write advances done and the rest follows.
    if (put < 0 && errno != EINTR) error = errno;
    if (put > 0) done += static_cast<std::size_t>(put);
  }
  // close can report a delayed write error, so it is checked before the rename; an earlier error
  // is kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    Fail(error, "cannot write", path);
  }
}

}  // namespace vantry::resources
