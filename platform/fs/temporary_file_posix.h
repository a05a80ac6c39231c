// The temporary files a save writes beside its target: their names, creating one that only its
// creator can open and that carries a lock for as long as it is written, and removing those whose
// writer is gone. Part of platform/fs (Linux builds; the atomic save); thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/fs/save_names.h"
#include "platform/fs/unique_fd_posix.h"

namespace vantry::fs {

// A temporary file open for writing, with its name in the folder.
struct Temporary {
  UniqueFd fd;
  std::string name;
};

// Creates a temporary file for the target `name` in the folder `folder_fd` under a random name
// (TemporaryName, save_names.h)
// (trying others while names are taken, so planted names cannot block a save), exclusively, with
// `mode` (less the umask), and takes an open-file-description write lock on it, so that stale
// checks in any process, in any PID namespace, see it as being written until `fd` is closed.
// Returns 0 and fills `*out`, or the errno value of the failure.
int CreateTemporary(int folder_fd, std::string_view name, mode_t mode, Temporary* out);

// Removes the temporary files of the target `name` in the folder `folder_fd` that no writer holds
// any more (left by killed saves), so they cannot pile up. A file is stale only when its lock can
// be taken: files of another shape, ones this process cannot open, ones of file systems without
// such locks and ones still being written are left. Best effort: raises nothing.
void RemoveStaleTemporaries(int folder_fd, std::string_view name);

}  // namespace vantry::fs
