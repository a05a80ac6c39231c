// Splitting and checking of selection paths, without allocating: a lookup runs one per call.
#include "platform/xml/selection_path.h"

#include <algorithm>
#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/xml_chars.h"

namespace vantry::xml {
namespace {

[[noreturn]] void RaiseBadPath(std::string_view path, std::string_view why) {
  throw runtime::RaisedError(
      runtime::kInvalidProcedureCall, std::string(kErrorSource),
      "Unsupported selection path '" + std::string(path) + "': " + std::string(why));
}

}  // namespace

std::string_view SelectionSteps(std::string_view path) {
  constexpr std::string_view kRoot = "/*";
  if (path.substr(0, kRoot.size()) != kRoot || (path.size() > kRoot.size() && path[2] != '/')) {
    RaiseBadPath(path, "it must start with \"/*\"");
  }
  return path.substr(kRoot.size());
}

bool NextStep(std::string_view path, std::string_view* steps, std::string_view* step) {
  while (!steps->empty()) {
    steps->remove_prefix(1);  // the "/" before the step
    // An ASCII name, or an empty step, ends at the next "/"; anything else is checked in full.
    std::size_t length = AsciiNcNameLength(*steps);
    if (length != steps->size() && (*steps)[length] != '/') {
      length = std::min(steps->find('/'), steps->size());
      if (!IsNcName(steps->substr(0, length))) {
        RaiseBadPath(path,
                     "\"" + std::string(steps->substr(0, length)) + "\" is not an element name");
      }
    }
    *step = steps->substr(0, length);
    steps->remove_prefix(length);
    if (length != 0) return true;
  }
  return false;
}

void CheckNonAsciiStep(std::string_view step) {
  if (!IsNcName(step)) {
    throw runtime::RaisedError(
        runtime::kInvalidProcedureCall, std::string(kErrorSource),
        "Unsupported selection step \"" + std::string(step) + "\": it is not an element name");
  }
}

}  // namespace vantry::xml
