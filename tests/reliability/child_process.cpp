// Forked children for reliability tests, with their exit status and peak memory.
#include "tests/reliability/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace vantry::reliability {

std::string ChildExit::Describe() const {
  if (exited) return "exit code " + std::to_string(exit_code);
  return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

pid_t StartChild(const std::function<int()>& body, unsigned timeout_seconds) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::alarm(timeout_seconds);
    int code = 101;
    try {
      code = body();
    } catch (...) {
      // An exception must not leave the child, or it would unwind into the child's copy of the
      // caller and run the rest of the tests twice.
      code = 102;
    }
    ::_exit(code);
  }
  return pid;
}

ChildExit WaitForChild(pid_t pid) {
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child alone, so an earlier, larger child does not affect the
  // peak. A signal handler interrupting the wait only restarts it.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
  }
  ChildExit result;
  result.exited = WIFEXITED(status);
  // The status macros apply only to their own kind of ending: exit code 2 gives 2 and signal 0,
  // while SIGKILL gives -1 and signal 9.
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.max_rss_kb = usage.ru_maxrss;
  return result;
}

ChildExit RunInChild(const std::function<int()>& body, unsigned timeout_seconds) {
  return WaitForChild(StartChild(body, timeout_seconds));
}

Pipe::Pipe() {
  if (::pipe2(fds_, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
}

Pipe::~Pipe() {
  CloseReadEnd();
  CloseWriteEnd();
}

void Pipe::CloseReadEnd() {
  if (fds_[0] >= 0) ::close(fds_[0]);
  // The -1 makes a second close, or the destructor, harmless; otherwise it could close an
  // unrelated descriptor that reused the number.
  fds_[0] = -1;
}

void Pipe::CloseWriteEnd() {
  if (fds_[1] >= 0) ::close(fds_[1]);
  fds_[1] = -1;
}

// End of file comes only once every copy of the write end is closed, so a caller that forked the
// writer must first call CloseWriteEnd on its own copy, or this blocks forever.
std::string Pipe::ReadToEnd() {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fds_[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

bool Pipe::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so each pass continues after those already
    // accepted.
    const ssize_t put = ::write(fds_[1], bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace vantry::reliability
