// Raising the component's numbered errors from the message table.
#include "support/modErrorHandler.h"

#include <limits>
#include <string_view>
#include <vector>

#include "platform/resources/resources.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"

namespace vantry::modErrorHandler {
namespace {

constexpr std::int32_t kMsgSyntaxError = 19999;

// Splits at every occurrence of `delimiter`. The empty text is the empty list; an empty delimiter
// leaves a non-empty text whole.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (size_t at = text.find(delimiter); at != std::string::npos;
       at = text.find(delimiter, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Replaces every occurrence of `placeholder`, left to right; replaced text is not scanned again.
void ReplaceAll(std::string& text, const std::string& placeholder, const std::string& replacement) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + replacement.size())) {
    text.replace(at, placeholder.size(), replacement);
  }
}

}  // namespace

void RaiseErrorMsg(std::int32_t a_lMsgID, const std::string& a_sSource, const std::string& a_sFind,
                   const std::string& a_sReplace, const std::string& a_sDelimiter) {
  const std::vector<std::string> find = Split(a_sFind, a_sDelimiter);
  const std::vector<std::string> replace = Split(a_sReplace, a_sDelimiter);
  if (find.size() != replace.size()) {
    runtime::Raise(kObjectErrorBase + kMsgSyntaxError,
                   {.source = "RaiseErrorMsg",
                    .description = "Invalid syntax: The Replace Strings to not have an equal "
                                   "number of pairs",
                    .help_file = std::string(),
                    .help_context = 0});
  }

  // Ids are looked up by their 32-bit pattern, as the string table stores them.
  std::string text = resources::LoadString(static_cast<std::uint32_t>(a_lMsgID));
  for (size_t i = 0; i < find.size(); ++i) {
    const std::string placeholder(runtime::TrimSpaces(find[i]));
    if (placeholder.empty()) break;
    ReplaceAll(text, placeholder, std::string(runtime::TrimSpaces(replace[i])));
  }

  const std::int64_t number = std::int64_t{kObjectErrorBase} + a_lMsgID;
  if (number < std::numeric_limits<std::int32_t>::min()) {
    runtime::RaiseStandardError(runtime::kOverflow);
  }
  // No help: the component's errors have none, whatever error the caller may be handling.
  runtime::Raise(static_cast<std::int32_t>(number), {.source = a_sSource,
                                                     .description = std::move(text),
                                                     .help_file = std::string(),
                                                     .help_context = 0});
}

}  // namespace vantry::modErrorHandler
