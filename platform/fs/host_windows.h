// What the Windows build runs on: Windows itself or Wine, whose answers differ where a file's
// identity and access meet the Unix file system below it. Part of platform/fs (Windows builds
// only); no state, thread-safe.
#pragma once

namespace vantry::fs {

// Whether this process runs under Wine (its ntdll has a call of Wine's own). Under Wine a file
// index is the file's Unix inode, and a file's Unix mode follows the security descriptor it is
// created with (the owner's rights on both user and group bits, less the umask) but becomes
// 0775 whenever an access list is set on an existing file.
bool UnderWine();

}  // namespace vantry::fs
