// The text helpers that are the same on every platform.
#include "platform/runtime/text.h"

namespace vantry::runtime {

std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string LowerCase(std::string_view text) {
  std::string out;
  AppendLowerCase(out, text);
  return out;
}

}  // namespace vantry::runtime
