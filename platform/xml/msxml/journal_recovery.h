// Honouring, on Windows, the rollback journal an interrupted in-place save of the Linux build
// leaves beside a settings file (journal_format.h; both builds may write one file under Wine):
// the holder of the file's exclusive lock puts the old bytes back before the file is read or
// saved, as a Linux opener does. Part of platform/xml (Windows builds only); no state,
// thread-safe under the file's lock.
#pragma once

#include <windows.h>

#include <string>

namespace vantry::xml {

// Whether the file `path` names has a journal beside it that is not empty: an in-place save of
// it was interrupted, or a torn journal is left. One look at its folder; raises nothing.
bool HasJournal(const std::string& path);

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

// Raises the refusal of a load of the file `path` whose journal is there while this process may
// not write the file, so cannot put it back: the file may be partly written.
[[noreturn]] void RaiseUnsettledJournal(const std::string& path);

}  // namespace vantry::xml
