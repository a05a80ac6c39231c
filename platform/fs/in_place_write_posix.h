// Writing a saved file into itself where its name cannot be replaced (a file bound onto it by a
// mount, an append-only folder, another user's file), so that a crash or kill in the middle is
// undone by the next open: the old bytes are kept in a rollback journal until the new ones are
// flushed. Part of platform/fs (Linux builds; the atomic save); no state, thread-safe under the
// file's lock.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace vantry::fs {

// Writes `bytes` into the file `name` of the folder `folder` (a descriptor of it) itself, only
// when the name is still the regular file `expected` (device and inode); with no `expected`,
// into a new file of that name, created and flushed with the folder. An existing file's old
// bytes are first written to its journal (RollbackJournal, `keep_name` where the folder keeps
// every name) and flushed with the folder; then the file is marked as being written in place
// (SetWriteMark, flushed), room is reserved, the new bytes written, the file cut to length and
// flushed, the mark cleared (flushed) and the journal discarded. An interrupted save the file
// carries the mark of is settled first (RecoverInterruptedWrite), or refused as it refuses. Any
// failure puts the old bytes back and raises naming `target`, saying nothing was changed; where
// even that fails, the error says the next open puts them back from the journal. Not atomic for
// readers that take no lock: they can see the write in progress. Returns false, with nothing
// written, when the name no longer names `expected` (deleted, or replaced by another file, a pipe
// or a device, since it was examined) or, with no `expected`, was taken meanwhile; true once
// the bytes are in place.
bool WriteInPlace(int folder, const std::string& name, std::string_view bytes,
                  const std::string& target, const struct stat* expected, bool keep_name);

}  // namespace vantry::fs
