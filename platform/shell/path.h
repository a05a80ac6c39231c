// The shell's path routines, as far as the component needs them. Part of platform/shell.
// Stateless: thread-safe.
#pragma once

namespace vantry::shell {

// Non-zero when `path` (NUL-terminated, in the narrow file-system encoding) names an existing
// file-system object: a file, a directory or anything else that stat() finds, following links.
// 0 for a missing path, the empty path, or a null pointer. On Windows `path` is UTF-8, asked of
// shlwapi's own routine, which is bound on the first call: a RaisedError (file not found, or
// 453 for a missing entry point) when it cannot be bound.
int PathFileExistsA(const char* path);

}  // namespace vantry::shell
