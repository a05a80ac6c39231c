// Whole-file reads and durable writes over POSIX calls.
#include "bench/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantry::bench {
namespace {

// Reads errno, so call it directly after the failing system call, before anything else can
// overwrite the code.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path);
}

// Closes the descriptor on every path out, so a failed benchmark leaks nothing.
class Fd {
 public:
  // O_CLOEXEC keeps the descriptor out of programs this process starts. The mode 0644 matters only
  // when the flags include O_CREAT.
  Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) Fail("cannot open", path);
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number twice, perhaps after another open had reused it.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void WriteAll(const Fd& fd, std::string_view bytes, const std::string& path) {
  // write(2) may take only part of the data: if it accepts 4 of 10 bytes, the view shrinks to the
  // other 6 and the loop goes on.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// "a/b.xml" gives "a", "/b.xml" gives "/" and a bare "b.xml" gives ".", so the result can always
// be opened as a folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::size_t ReadInto(const std::string& path, std::string& buffer) {
  const Fd fd(path, O_RDONLY);
  std::size_t used = 0;
  for (;;) {
    // The buffer must have room before each read, because a read of zero bytes returns 0 and would
    // pass for the end of the file. An empty buffer grows to 4096, then 12288.
    if (used == buffer.size()) buffer.resize(buffer.size() * 2 + 4096);
    const ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read", path);
    }
    if (n == 0) return used;
    used += static_cast<std::size_t>(n);
  }
}

std::string ReadFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) Fail("cannot stat", path);
  // The spare byte leaves room for the final read that returns 0, so an unchanged file is read
  // without growth. The buffer is then cut to the count actually read.
  std::string buffer(static_cast<std::size_t>(status.st_size) + 1, '\0');
  buffer.resize(ReadInto(path, buffer));
  return buffer;
}

void WriteFileDurably(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".saving";
  {
    const Fd fd(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    WriteAll(fd, bytes, temporary);
    // The flush comes before the rename, so that after a crash the real name does not lead to data
    // that never reached the disk.
    if (::fsync(fd.get()) != 0) Fail("cannot flush", temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) Fail("cannot rename to", path);
  const std::string folder = FolderOf(path);
  // The rename is a change to the folder, which needs its own flush to last. A failure from here
  // on throws although the path already holds the new bytes.
  const Fd dir(folder, O_RDONLY | O_DIRECTORY);
  if (::fsync(dir.get()) != 0) Fail("cannot flush", folder);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  const Fd fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  WriteAll(fd, bytes, path);
}

}  // namespace vantry::bench
