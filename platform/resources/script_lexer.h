// Splits a resource script into words, quoted texts and braces, with their line numbers.
// Part of platform/resources (the host-side resource compiler). No state: thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantry::resources {

struct Token {
  enum class Kind { kWord, kText, kOpen, kClose, kEnd };
  Kind kind = Kind::kEnd;
  std::string value;  // a word as written; a text with its escapes resolved
  std::size_t line = 0;
};

// The tokens of `script`, ending with one kEnd token. A word is a run of letters, digits and '_';
// the words BEGIN and END are kOpen and kClose, as are '{' and '}'; commas separate like blanks;
// a text is "..." on one line, UTF-8, with the escapes \" \\ \n \r \t, \xNN (one byte) and \uNNNN
// (a code point, not a surrogate); "//" starts a comment up to the end of the line. Raises
// kInvalidProcedureCall with "<script_name>:<line>: <what>" on the first bad character, escape,
// unterminated text or text that is not valid UTF-8.
std::vector<Token> Tokenize(std::string_view script, std::string_view script_name);

// Raises kInvalidProcedureCall with the description "<script_name>:<line>: <what>".
[[noreturn]] void RaiseScriptError(std::string_view script_name, std::size_t line,
                                   std::string_view what);

}  // namespace vantry::resources
