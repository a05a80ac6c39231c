// The name a save on Windows gives the file it replaces while the new one is moved in: the
// system renames nothing over a file that is open (the save's own lock holds it open), so a save
// moves the old file aside under this name, moves the new one in, then removes the old one.
// Openers that find the name missing look here before they believe it. Part of platform/xml
// (Windows builds only); no state.
#pragma once

#include <string>
#include <string_view>

namespace vantry::xml {

// "<path>.~vantry-replacing", with `path` read up to its first NUL.
inline std::string AsideName(std::string_view path) {
  return std::string(path.substr(0, path.find('\0'))) + ".~vantry-replacing";
}

// For a save that holds the lock of the file `path` names and finds its aside name taken: waits
// until the save that took it (one that has just put its new file in place) is done, then
// removes what is left under that name, which is older than the file `path` names. Defined
// with the locks (file_lock.cpp).
void ClearAside(const std::string& path);

}  // namespace vantry::xml
