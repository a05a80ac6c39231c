// Splitting and checking of selection paths.
#include "platform/xml/selection_path.h"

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

std::vector<std::string_view> ParseSelectionPath(std::string_view path) {
  constexpr std::string_view kRoot = "/*";
  if (path.substr(0, kRoot.size()) != kRoot || (path.size() > kRoot.size() && path[2] != '/')) {
    RaiseBadPath(path, "it must start with \"/*\"");
  }
  std::vector<std::string_view> steps;
  std::string_view rest = path.substr(kRoot.size());
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/" before the step
    const std::string_view step = rest.substr(0, rest.find('/'));
    rest.remove_prefix(step.size());
    if (step.empty()) continue;
    if (!IsNcName(step)) RaiseBadPath(path, "\"" + std::string(step) + "\" is not an element name");
    steps.push_back(step);
  }
  return steps;
}

}  // namespace vantry::xml
