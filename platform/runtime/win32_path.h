// File names as the Windows backends of the platform services hand them to the system's wide
// routines, so that paths longer than MAX_PATH reach the file they name. Part of platform/runtime
// (Windows builds only); no state, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vantry::runtime {

// `path` (UTF-8, read up to its first NUL as every system call reads it) in UTF-16 for the wide
// file routines. A path of MAX_PATH characters or more is made absolute and given the "\\?\"
// form ("\\?\UNC\server\share\..." for a network path), which those routines take at any length;
// a shorter path, or one already in a "\\?\" or "\\.\" form, is left as it is.
std::wstring SystemPath(std::string_view path);

// The same for a path already in UTF-16.
std::wstring SystemPath(std::wstring path);

}  // namespace vantry::runtime
