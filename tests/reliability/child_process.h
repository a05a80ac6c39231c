// Test helpers for reliability tests: running a piece of a test in a forked child process, to kill
// it, to watch its memory, or to survive its crash. Not thread-safe: fork only from a test's
// main thread, before any other thread starts.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace vantry::reliability {

// How a child ended: its exit code or the signal that ended it, and its peak resident memory.
struct ChildExit {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  long max_rss_kb = 0;
  std::string Describe() const;
};

// Forks a child that runs `body` and ends with its result as exit code, skipping every exit
// handler and destructor of the parent's state (nothing is flushed twice). A child that runs
// longer than `timeout_seconds` is ended by SIGALRM. Returns the child's id; raises
// std::runtime_error when fork fails.
pid_t StartChild(const std::function<int()>& body, unsigned timeout_seconds = 30);

// Waits for the child `pid` to end.
ChildExit WaitForChild(pid_t pid);

// StartChild then WaitForChild.
ChildExit RunInChild(const std::function<int()>& body, unsigned timeout_seconds = 30);

// A pipe whose ends are closed at destruction.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseReadEnd();
  void CloseWriteEnd();
  // Everything the pipe still holds, read until every writer has closed its end.
  std::string ReadToEnd();
  // Writes all of `bytes` to the write end; returns false on failure.
  bool Write(const std::string& bytes);

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace vantry::reliability
