// The file-existence test over the shell's path routine.
#include "support/modAPIPathFuncs.h"

#include "platform/runtime/raised_error.h"
#include "platform/runtime/text.h"
#include "platform/shell/path.h"

namespace vantry::modAPIPathFuncs {

bool FileExists(std::string a_sPath) {
  try {
    const std::string narrow = runtime::ToNarrow(AddNullTerminator(std::move(a_sPath)));
    // The routine reads up to the first NUL, so an embedded NUL ends the path there.
    return shell::PathFileExistsA(narrow.c_str()) != 0;
  } catch (...) {
    runtime::Reraise();
  }
}

std::string AddNullTerminator(std::string a_sText) {
  if (a_sText.empty() || a_sText.back() != '\0') a_sText.push_back('\0');
  return a_sText;
}

}  // namespace vantry::modAPIPathFuncs
