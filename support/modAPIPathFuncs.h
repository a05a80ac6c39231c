// The file-existence test the store uses to choose between loading and creating a settings file.
// Part of support/. Stateless: thread-safe.
#pragma once

#include <string>

namespace vantry::modAPIPathFuncs {

// True when a file or a directory exists at `a_sPath`. The path is tested up to its first NUL,
// in its narrow form (text with no narrow form becomes "?", so it may be reported missing).
// Raises what the platform routine raises.
bool FileExists(std::string a_sPath);

// `a_sText` with a NUL character ensured at its end: unchanged when it already ends in one.
std::string AddNullTerminator(std::string a_sText);

}  // namespace vantry::modAPIPathFuncs
