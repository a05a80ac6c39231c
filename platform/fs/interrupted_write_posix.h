// Finishing what an interrupted in-place save left: the next holder of a settings file's lock,
// through any of the file's names, puts the file back from the rollback journal the mark on the
// file names before the file is read or saved again, and refuses to read or write a marked file
// whose journal it cannot reach. Part of platform/fs (Linux builds; the file lock and the load call
// it); no state, thread-safe.
#pragma once

#include <optional>
#include <string>

namespace vantry::fs {

// Whether the file open as `fd`, which `path` names (through links), has an interrupted in-place
// save to settle: it carries the in-place write mark, or one of our journals lies beside it (on
// a file system without extended attributes, a whole one of this file). Raises nothing.
bool HasInterruptedWrite(const std::string& path, int fd);

// Call with the file's exclusive lock held, `fd` open for writing. Where the file carries the
// mark: puts it back from the whole journal the mark names, flushes it, clears the mark (flushed)
// and discards the journal; returns true. Where it carries none, a journal of ours beside it is
// stale and discarded (on a file system without extended attributes a whole one of this very
// file is applied first, as above). Anything that is not one of our journals is never applied or
// touched. Raises a RaisedError naming the file and where its journal is when the file is marked
// and its journal cannot be reached, is missing, not whole or unreadable (the file may be partly
// written: it must be neither read nor saved), or when putting it back fails.
bool RecoverInterruptedWrite(const std::string& path, int fd);

// For a reader that may not write the file open as `fd`, which `path` names: the bytes it held
// before an interrupted in-place save, when the file is marked (or, without extended attributes,
// a whole journal of it lies beside it); nothing otherwise. Changes nothing. Raises as
// RecoverInterruptedWrite when the file is marked and its journal is not whole and readable.
std::optional<std::string> ContentBeforeInterruptedWrite(const std::string& path, int fd);

}  // namespace vantry::fs
