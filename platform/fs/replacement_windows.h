// What a save on Windows does with the aside name (AsideName, file_lock.h) it moves the old
// file to while the new one is moved in: the system renames nothing over a file that is open
// (the save's own lock holds it open). Part of platform/fs (Windows builds only); no state.
#pragma once

#include <string>

#include "platform/fs/file_lock.h"

namespace vantry::fs {

// For a save that holds the lock of the file `path` names and finds its aside name taken: waits
// until the save that took it (one that has just put its new file in place) is done, then
// removes what is left under that name, which is older than the file `path` names. False, with
// nothing removed, when what has the name is not this user's own regular file (another user's
// file, a link, a folder). Defined with the locks (file_lock_windows.cpp).
bool ClearAside(const std::string& path);

}  // namespace vantry::fs
