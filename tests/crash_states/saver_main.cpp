// The program the crash-state test runs under the call recorder: makes one case's saves on the
// settings file of a folder and marks in the log each moment a save has returned.
// Usage: vantry_crash_saver CASE FOLDER. Exit 0 when every save returned, 1 when one raised,
// 2 for a usage error or a missing recorder.
#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/runtime/raised_error.h"
#include "tests/crash_states/call_log_format.h"
#include "tests/crash_states/save_cases.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CASE FOLDER\n", argv[0]);
    return 2;
  }
  using Mark = void(const char*);
  auto* const mark = reinterpret_cast<Mark*>(::dlsym(RTLD_DEFAULT, VANTRY_CRASH_MARK_FUNCTION));
  if (mark == nullptr) {
    std::fprintf(stderr, "%s: the call recorder is not preloaded\n", argv[0]);
    return 2;
  }
  try {
    const auto& save_case = vantry::crash_states::FindSaveCase(argv[1]);
    const std::string path =
        std::string(argv[2]) + "/" + std::string(vantry::crash_states::kSettingsName);
    vantry::crash_states::RunSaves(save_case, path, [&] { mark("acknowledged"); });
  } catch (const vantry::runtime::RaisedError& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 2;
  }
  return 0;
}
