// What the Windows build runs on: Windows itself or Wine, whose answers differ where a file's
// identity and access meet the Unix file system below it (a file's inode, its mode, and names
// that are pipes or devices there). Part of platform/fs (Windows builds only); no state,
// thread-safe.
#pragma once

#include <windows.h>

#include <string>

namespace vantry::fs {

// Whether this process runs under Wine (its ntdll has a call of Wine's own). Under Wine a file
// index is the file's Unix inode, and a file's Unix mode follows the security descriptor it is
// created with (the owner's rights on both user and group bits, less the umask) but becomes
// 0775 whenever an access list is set on an existing file.
bool UnderWine();

// Opens the system path `path` with `access`, sharing everything, only when it is a regular file
// (not a folder, link, pipe or device: under Wine a FIFO or device of the Unix file system, whose
// opening for reading or reading can wait without bound): it is opened for its attributes first,
// which waits on nothing, and that very file then reopened. `follow_links`: a link is followed to
// its target (which must be a regular file), or else is no regular file (under Wine a Unix link
// opens as its target, so the file opened must be the name's own: its last name and folder).
// INVALID_HANDLE_VALUE otherwise, the last error then that of the open, or ERROR_BAD_FILE_TYPE
// where the name holds something that is not a regular file.
HANDLE OpenRegularFile(const std::wstring& path, DWORD access, bool follow_links);

}  // namespace vantry::fs
