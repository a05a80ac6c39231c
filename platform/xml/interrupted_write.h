// Finishing what an interrupted in-place save left: the next holder of a settings file's lock
// puts the file back from the rollback journal beside it before the file is read or saved again.
// Part of platform/xml (the file lock and the load call it); no state, thread-safe.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace vantry::xml {

// Whether the file `path` names (through links) has a journal beside it that is not empty: an
// in-place save of it was interrupted, or a torn journal is left. One look at its folder; raises
// nothing.
bool HasInterruptedWrite(const std::string& path);

// Call with the file's exclusive lock held. Puts the file `path` names (through links) back from
// a whole journal beside it whose header names that very file, flushes it and discards the
// journal; a torn, stale or foreign journal is never applied, and is cleared where it may be.
// Returns whether it put the file back. Raises a RaisedError naming the file when a journal is
// there that this process cannot read, or when putting the file back fails (the journal then
// stays, for the next holder of the lock).
bool RecoverInterruptedWrite(const std::string& path);

// For a reader that may not write the file: the bytes the file `path` names held before an
// interrupted in-place save, when a whole journal for that very file (`file`, as opened) lies
// beside it; nothing otherwise. Changes nothing. Raises as RecoverInterruptedWrite when a journal
// is there that this process cannot read.
std::optional<std::string> ContentBeforeInterruptedWrite(const std::string& path,
                                                         const struct stat& file);

}  // namespace vantry::xml
