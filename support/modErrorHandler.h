// The component's numbered errors: every error of its own is raised here, worded from the
// message table in the module's string table. Part of support/. Stateless: thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace vantry::modErrorHandler {

// The object-error base: a component error's Number is this plus its message id.
inline constexpr std::int32_t kObjectErrorBase = -2147221504;  // 0x80040000

// Message ids of the string table.
inline constexpr std::int32_t kMsgInvalidDom = 20000;
inline constexpr std::int32_t kMsgInvalidNode = 20001;
inline constexpr std::int32_t kMsgNotOpen = 20002;

// Raises message `a_lMsgID` with Number kObjectErrorBase + a_lMsgID, Source `a_sSource` and no
// help (empty HelpFile, HelpContext 0), whatever error the caller is handling.
// `a_sFind` and `a_sReplace` are lists of equal length separated by `a_sDelimiter`: each
// placeholder (trimmed of spaces) is replaced everywhere in the text by its replacement (trimmed
// too), pair after pair; a blank placeholder ends the substitution. Raises instead: the syntax
// error -2147201505 when the lists differ in length, the resource-not-found error for an id the
// table lacks, the overflow error when the Number leaves the 32-bit range. Never returns.
[[noreturn]] void RaiseErrorMsg(std::int32_t a_lMsgID, const std::string& a_sSource,
                                const std::string& a_sFind, const std::string& a_sReplace,
                                const std::string& a_sDelimiter);

}  // namespace vantry::modErrorHandler
