// Replacing a file's content all at once, so a reader or a crash sees the old file or the new one,
// never a mixture. Part of platform/fs (the document service's save); no state, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs/file_lock.h"

namespace vantry::fs {

// Writes `bytes` as the whole content of the file at `path`: into a new temporary file in the
// target's folder, under a random name, that no one else can open while it is written, flushed
// to disk, given the target's owner and group (where the process may; a group it cannot keep
// gets no more than others had), extended attributes, access list and permission bits, renamed
// over the target, the folder flushed. A symbolic link is followed to its final target, which is
// replaced, so the link stays a link; a link the kernel refuses to follow raises its refusal. A
// hard-linked target is replaced under this name only. A new file gets 0666 less the umask.
// Temporary files of earlier saves to the same target whose writer is gone are removed first.
// Where the target's name cannot be replaced (a file bound onto it by a mount, a sticky folder,
// an append-only folder), or a new file could not keep its owner (another user's file that this
// user may write), the bytes are written into the target itself, only when it is still the
// regular file examined first (WriteInPlace): its old bytes are kept in a rollback journal beside
// it until the new ones are flushed, so a crash or kill in the middle is undone by the next open
// under the lock, and any failure puts the old bytes back. A reader that takes no lock can see
// that write in progress. More bytes than the process may write in one file (RLIMIT_FSIZE) are
// refused before any is written.
// Raises a RaisedError naming the file (permission denied, path not found, disk full, ...) on
// any failure; the old file is then whole and the temporary file removed (after an in-place
// write that could not even put the old bytes back, from the next open on, as the text says).
// With `lock` held (FileLock::Acquire of `path` for an update or a creation), only the file that
// lock holds is replaced, or, when the lock created it and it is gone, the name is taken only
// while it is free: a program that takes no lock may delete or replace the file while the lock
// is held, and another writer then lock and save the file that took its place. Then false, with
// nothing changed and nothing left behind: the caller locks the file `path` names now and saves
// again. True once the bytes are in place. With no lock held, whatever file `path` names is
// replaced.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const FileLock& lock = FileLock());

}  // namespace vantry::fs
