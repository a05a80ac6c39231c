// The one failure record of the store and its support routines, and the raise rule that every
// handler is built on. Part of platform/runtime; no state beyond the exception being handled.
// Thread-neutral: an error belongs to the thread that raised it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vantry::runtime {

// A raised error. Raising one abandons the current routine and unwinds to the nearest handler
// (a `catch` in a caller); a handler can read the fields and raise again.
class RaisedError : public std::exception {
 public:
  RaisedError(std::int32_t number, std::string source, std::string description,
              std::string help_file = {}, std::int32_t help_context = 0);

  const char* what() const noexcept override { return Description.c_str(); }

  // The fields of the platform's error object, by their standard names.
  // NOLINTBEGIN(readability-identifier-naming)
  std::int32_t Number;
  std::string Source;
  std::string Description;
  std::string HelpFile;
  std::int32_t HelpContext;
  // NOLINTEND(readability-identifier-naming)
};

// The fields a raise may be given; any left empty is taken from the error being handled.
struct RaiseFields {
  std::optional<std::string> source = {};
  std::optional<std::string> description = {};
  std::optional<std::string> help_file = {};
  std::optional<std::int32_t> help_context = {};
};

// Raises `number` with the given fields. A field not given is taken from the error being handled
// (the exception of the innermost active `catch` on this thread); outside a handler there is none,
// so the source becomes the component's name, the description the standard text of `number` (or
// the generic text for numbers that have none), the help file empty and the help context 0.
[[noreturn]] void Raise(std::int32_t number, const RaiseFields& fields = {});

// Inside a handler: raises the error being handled again with all five fields unchanged. A
// foreign exception (out of memory, a system error, anything else) is first turned into a
// RaisedError by ToRaisedError, so callers only ever see RaisedError.
[[noreturn]] void Reraise();

// The error being handled as a RaisedError (see Reraise); std::nullopt outside a handler.
std::optional<RaisedError> CurrentError();

// Turns any exception into a RaisedError: a RaisedError as it is, std::bad_alloc as out of
// memory, a std::system_error by its errno, anything else as an internal error with its text.
RaisedError ToRaisedError(const std::exception_ptr& error);

}  // namespace vantry::runtime
