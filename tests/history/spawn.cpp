// Programs run to their end with posix_spawnp.
#include "tests/history/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>

// Spawns one program with its standard streams redirected, waits for it, and turns its wait status
// and error file into a ProgramExit.
extern char** environ;

namespace vantry::history {

ProgramExit RunProgram(const std::vector<std::string>& argv, const std::string& errors_file) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn; posix_spawnp asks for char* but
  // leaves the strings alone.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  ProgramExit result;
  const int failure = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; no child exists then, so there is nothing to
  // wait for.
  if (failure != 0) {
    result.errors = "cannot start " + argv[0];
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal keeps code at -1.
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  std::ifstream in(errors_file);
  std::ostringstream text;
  text << in.rdbuf();
  result.errors = text.str();
  return result;
}

}  // namespace vantry::history
