// The call log a recorded program leaves (the format of call_log_format.h), read back as calls
// for the crash-state model. Test code only; pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantry::crash_states {

struct Call {
  enum class Kind {
    kCreate,
    kUnnamed,
    kWrite,
    kTruncate,
    kFallocate,
    kSetAttribute,
    kRemoveAttribute,
    kFlush,
    kFolderFlush,
    kSync,
    kLink,
    kRename,
    kUnlink,
    kClose,
    kMark,
    kUnsupported,
  };
  Kind kind;
  std::string file;  // "device:inode" of the file the call is on, where it names one
  // The entry made or removed (create, link, unlink), rename's source, a mark's label, the
  // extended attribute set or removed, or what the unsupported call was.
  std::string name;
  std::string to;            // rename's target
  std::uint64_t offset = 0;  // write, fallocate
  std::uint64_t length = 0;  // write (the bytes' count), truncate (the new size), fallocate
  unsigned flags = 0;        // rename's flags, fallocate's mode
  std::string bytes;         // what a write wrote, or the value an attribute was set to
};

// The calls of the log at `path`, in order. Raises std::runtime_error, naming the record, when
// the log cannot be read or a record is malformed.
std::vector<Call> ReadCallLog(const std::string& path);

// The call as a short text for messages, without a write's bytes: "rename .a.tmp settings.xml".
std::string Describe(const Call& call);

}  // namespace vantry::crash_states
