// Splitting and checking of selection paths, without allocating: a lookup runs one per call.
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

std::string_view CheckSelectionPath(std::string_view path) {
  constexpr std::string_view kRoot = "/*";
  if (path.substr(0, kRoot.size()) != kRoot || (path.size() > kRoot.size() && path[2] != '/')) {
    RaiseBadPath(path, "it must start with \"/*\"");
  }
  const std::string_view steps = path.substr(kRoot.size());
  std::string_view rest = steps;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/" before the step
    // An ASCII name, or an empty step, ends at the next "/"; anything else is checked in full.
    const std::size_t ascii = AsciiNcNameLength(rest);
    if (ascii == rest.size() || rest[ascii] == '/') {
      rest.remove_prefix(ascii);
      continue;
    }
    const std::string_view step = rest.substr(0, rest.find('/'));
    if (!IsNcName(step)) RaiseBadPath(path, "\"" + std::string(step) + "\" is not an element name");
    rest.remove_prefix(step.size());
  }
  return steps;
}

bool NextStep(std::string_view* steps, std::string_view* step) {
  const char* at = steps->data();
  const char* const end = at + steps->size();
  while (at != end) {
    const char* const start = ++at;  // past the "/" before the step
    while (at != end && *at != '/') ++at;
    if (at != start) {
      *step = std::string_view(start, static_cast<std::size_t>(at - start));
      *steps = std::string_view(at, static_cast<std::size_t>(end - at));
      return true;
    }
  }
  *steps = std::string_view(end, 0);
  return false;
}

}  // namespace vantry::xml
