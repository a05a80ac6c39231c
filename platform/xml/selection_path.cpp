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

std::string_view CheckSelectionPath(std::string_view path) {
  constexpr std::string_view kRoot = "/*";
  if (path.substr(0, kRoot.size()) != kRoot || (path.size() > kRoot.size() && path[2] != '/')) {
    RaiseBadPath(path, "it must start with \"/*\"");
  }
  const std::string_view steps = path.substr(kRoot.size());
  std::string_view rest = steps;
  std::string_view step;
  while (NextStep(&rest, &step)) {
    if (!IsNcName(step)) RaiseBadPath(path, "\"" + std::string(step) + "\" is not an element name");
  }
  return steps;
}

bool NextStep(std::string_view* steps, std::string_view* step) {
  while (!steps->empty()) {
    steps->remove_prefix(1);  // the "/" before the step
    const std::size_t end = std::min(steps->find('/'), steps->size());
    *step = steps->substr(0, end);
    steps->remove_prefix(end);
    if (!step->empty()) return true;
  }
  return false;
}

}  // namespace vantry::xml
