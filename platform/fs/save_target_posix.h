// The file a save writes and what every way of writing it shares: the final target behind links,
// its folder and name, whole writes, flushing a folder, what a new file beside the target takes
// from it, and the errors a save raises naming it. Part of platform/fs (Linux builds; the atomic
// save); no state, thread-safe.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace vantry::fs {

// What an error text adds when the failure left the target as it was.
inline constexpr std::string_view kNothingWritten = "; nothing was written";

// Raises the RaisedError for `errno_value` (a missing folder as path not found, a file larger
// than the process may write as disk full), saying what failed on `path`, then `consequence`.
[[noreturn]] void RaiseWriteError(int errno_value, std::string_view what, const std::string& path,
                                  std::string_view consequence = {});

// The folder part of `path` ("." for a bare name) and its last part.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// The file a write to `path` must replace: `path` itself, or the final target of the chain of
// symbolic links starting there (which need not exist yet). Each link is followed only where the
// kernel would follow it: a link it refuses to follow (another user's link in a sticky folder,
// a loop) raises its refusal, and only a chain that ends at a missing name is read link by link.
std::string FinalTarget(const std::string& path);

// Writes all of `bytes` at the file's offset; a failure raises naming `target`.
void WriteAll(int fd, std::string_view bytes, const std::string& target);

// Writes `bytes` from the start of the file open as `fd`, cuts it to their length and flushes
// it; a failure raises naming `target`.
void OverwriteFile(int fd, std::string_view bytes, const std::string& target);

// Flushes the entries of the folder `folder` (a descriptor of it, O_PATH will do). A folder this
// process may write but not read, or a file system that cannot flush folders, is left as durable
// as it makes its entries; any other failure raises naming `target`.
void SyncFolder(int folder, const std::string& target);

// Gives the new file `fd` beside `target` the target's owner, group, extended attributes and the
// permission bits of `target_info` within `mode_bits`; false, with nothing else done, when the
// owner cannot be kept (the process is not root and the file is another user's). A group that
// cannot be kept is granted no more than the target granted everyone else. Raises when an
// attribute the process may set, or the access list, cannot be kept.
bool KeepOwnerAndMode(int fd, const struct stat& target_info, const std::string& target,
                      mode_t mode_bits = 07777);

}  // namespace vantry::fs
