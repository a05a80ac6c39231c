// The crash-state model: replays a call log on a model of one folder and lists every state a
// power loss at any moment of it may leave there. The model (docs/reliability.md, "Crash
// states"): a file's flush makes its data durable, not its name; the folder's flush makes its
// entries durable; a file's unflushed changes reach the disk as any prefix of them in order, the
// last write of the prefix cut at any page boundary; the folder's unflushed entry changes as any
// prefix of them in order; its unflushed extended attribute changes as any prefix of them in
// order, apart from its data (an attribute is durable only once the file is flushed). Test code
// only; pure functions, thread-safe.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/crash_states/call_log.h"

namespace vantry::crash_states {

inline constexpr std::size_t kPageBytes = 4096;

// A file as a state holds it: which file it is ("device:inode#n", the nth file that inode number
// was given since the recording began), its bytes and the extended attributes the run set.
using Attributes = std::map<std::string, std::string>;
struct FileState {
  std::string file;
  std::string content;
  Attributes attributes;
  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads the defaulted comparison
  auto operator<=>(const FileState&) const = default;
};

// A folder's names and the file each holds, as a load after the restart finds them.
using FolderState = std::map<std::string, FileState>;

// A file in the folder before the first call, durable: its name, id ("device:inode") and bytes.
struct InitialFile {
  std::string name, file, content;
};

struct CrashStates {
  // A moment a power loss may strike: before a call, or after the last one.
  struct Point {
    std::size_t before_call;   // the index of the first call not made (calls.size() at the end)
    std::size_t acknowledged;  // the marks recorded before it
    std::vector<std::size_t> states;  // indexes into `states`
  };
  std::vector<FolderState> states;  // every distinct state, in the order first met
  std::vector<Point> points;
  // The folder as the recorded program saw it, every call in full: at the start and at each
  // mark, in order, and after the last call.
  std::vector<FolderState> acknowledged;
  FolderState final_view;
  // The calls the model cannot replay (as Describe gives them): with any, the list is no proof.
  std::vector<std::string> unsupported;
};

// The crash states of `calls` made on a folder holding `initial`. Raises std::runtime_error when
// a call is on a file the folder never held, or changes an entry it does not have.
CrashStates EnumerateCrashStates(const std::vector<InitialFile>& initial,
                                 const std::vector<Call>& calls);

}  // namespace vantry::crash_states
