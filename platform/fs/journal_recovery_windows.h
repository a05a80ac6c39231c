// The rollback journal (journal_format.h) on Windows, shared with the Linux build since both may
// write one file under Wine: an in-place save through it (under Wine, where only the file itself
// keeps its Unix owner, group and mode), and settling what an interrupted in-place save of either
// build left, by the holder of the file's exclusive lock before the file is read or saved, as a
// Linux opener does. Part of platform/fs (Windows builds only); no state, thread-safe under the
// file's lock.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/file_lock.h"

namespace vantry::fs {

// The stamp of the file open as `file` (its volume and file index, which under Wine is the Unix
// inode, with its generation, size and times), as FileLock::Holds compares it; nothing when the
// system cannot say. Defined with the locks (file_lock_windows.cpp).
std::optional<FileStamp> StampOfHandle(HANDLE file);

// Whether the file `path` names, open as `file`, has a journal beside it (beside the file
// itself, links followed, as on Linux) that is not empty: an in-place save of it was
// interrupted, or a torn journal is left. One look at its folder; raises nothing.
bool HasJournal(const std::string& path, HANDLE file);

// Call with the exclusive lock of the file `path` names held through `file` (open for reading and
// writing). A whole journal that names this very file and was written by the file's owner or
// this user puts its bytes back: written over the file, the file cut to their length and
// flushed, then the journal discarded. A torn journal, or one of another file, is discarded
// unapplied. The file is identified by its inode, which Wine gives as the file index (the device
// cannot be seen from Windows; the journal lies in the file's own folder). Raises, naming the
// file, where the journal cannot be judged or applied: the system is not Wine (the file index
// is then no inode), the journal cannot be read, its writer is another user, or writing fails;
// the file may then be partly written, so nothing may read it.
void SettleJournal(const std::string& path, HANDLE file);

// How an in-place save ended: written; not written, since `path` no longer names the file the
// lock holds (another program replaced it); not written, since the file is missing.
enum class InPlace { kWritten, kNotTheLockedFile, kMissing };

// Writes `bytes` into the file `path` names itself, with its exclusive lock held as `lock`, so
// the file keeps its identity, owner, group, mode and access list: its old bytes go first into
// its journal (kUnknownDevice and the file's inode, created with `journal_security`),
// flushed with its folder; then the file is overwritten, cut to length and flushed, and the
// journal removed. A crash or kill in the middle is undone by the next opener of either build.
// A failure puts the old bytes back and raises naming `path`; where even that fails, the error
// says the next open puts them back from the journal. Readers that take no lock can see the
// write in progress.
InPlace WriteInPlace(const std::string& path, std::string_view bytes, const FileLock& lock,
                     SECURITY_ATTRIBUTES* journal_security);

// Raises the refusal of a load of the file `path` whose journal is there while this process may
// not write the file, so cannot put it back: the file may be partly written.
[[noreturn]] void RaiseUnsettledJournal(const std::string& path);

}  // namespace vantry::fs
