// Open memory measured by re-running this program as a child process.
#include "bench/rss.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "bench/store.h"

extern char** environ;

namespace vantry::bench {
namespace {

// A "Name:   123 kB" line of /proc/self/status.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " in /proc/self/status");
}

std::string SelfPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) throw std::system_error(errno, std::generic_category(), "readlink /proc/self/exe");
  path.resize(static_cast<std::size_t>(n));
  return path;
}

}  // namespace

OpenMemory MeasureOpenMemory(const std::string& store_name, const std::string& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string self = SelfPath();
  std::string flag = "--rss-child";
  std::string store_arg = store_name;
  std::string path_arg = path;
  char* argv[] = {const_cast<char*>(self.c_str()), flag.data(), store_arg.data(), path_arg.data(),
                  nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::system_error(spawned, std::generic_category(), "cannot start " + self);
  }
  std::string output;
  char chunk[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  OpenMemory memory;
  std::istringstream fields(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !(fields >> memory.peak_kb >> memory.retained_kb)) {
    throw std::runtime_error("memory measurement of " + store_name + " failed: " + output);
  }
  return memory;
}

int RunOpenMemoryChild(const std::string& store_name, const std::string& path) {
  try {
    for (const StoreKind& kind : Stores()) {
      if (kind.name != store_name) continue;
      auto store = kind.make();
      // "5" resets the peak to the current resident set, so the peak read after the open is
      // the open's own.
      std::ofstream("/proc/self/clear_refs") << "5";
      const long before = StatusKb("VmRSS");
      // The kernel's counters are approximate by a few pages; a peak far above the current
      // resident set means the reset did not happen and the figure would be wrong.
      if (StatusKb("VmHWM") > before + 1024) throw std::runtime_error("cannot reset VmHWM");
      store->Open(path);
      std::printf("%ld %ld\n", StatusKb("VmHWM") - before, StatusKb("VmRSS") - before);
      return 0;
    }
    std::fprintf(stderr, "no store named %s\n", store_name.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}

}  // namespace vantry::bench
