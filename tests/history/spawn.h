// Running another program to its end, as the shell would: the shell tool for its writers and the
// file tools (rm, mv, cp, sed) for the chaos process. Test code only; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace vantry::history {

struct ProgramExit {
  int code = -1;       // the exit code; -1 when it did not exit normally or did not start
  std::string errors;  // what it wrote to standard error
};

// Runs `argv` (argv[0] looked up on PATH) with standard input and output on /dev/null; its standard
// error goes to the file `errors_file`, truncated first, and is read back.
ProgramExit RunProgram(const std::vector<std::string>& argv, const std::string& errors_file);

}  // namespace vantry::history
