// The raise rule: fields not given come from the error being handled.
#include "platform/runtime/raised_error.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/runtime/standard_errors.h"

namespace vantry::runtime {

// Brings any exception into the form of RaisedError and raises new ones that inherit from the one
// being handled. ToRaisedError does the conversion, and CurrentError, Raise and Reraise all rely
// on it. The shared state is the exception active on the current thread, so the result of Raise
// depends on whether it runs inside a handler.
RaisedError::RaisedError(std::int32_t number, std::string source, std::string description,
                         std::string help_file, std::int32_t help_context)
    : Number(number),
      Source(std::move(source)),
      Description(std::move(description)),
      HelpFile(std::move(help_file)),
      HelpContext(help_context) {}

RaisedError ToRaisedError(const std::exception_ptr& error) {
  try {
    // Rethrowing lets the catch clauses sort the exception by type. The specific ones must stay
    // ahead of std::exception, their common base, which would otherwise take them all.
    std::rethrow_exception(error);
  } catch (const RaisedError& raised) {
    return raised;
  } catch (const std::bad_alloc&) {
    return {kOutOfMemory, std::string(kDefaultSource),
            std::string(StandardErrorText(kOutOfMemory))};
  } catch (const std::system_error& system) {
    // Only these two categories are looked up as errno values; in another category the same number
    // can mean something else.
    const std::int32_t number = system.code().category() == std::generic_category() ||
                                        system.code().category() == std::system_category()
                                    ? StandardErrorForErrno(system.code().value())
                                    : kInternalError;
    return {number, std::string(kDefaultSource), system.what()};
  } catch (const std::exception& other) {
    return {kInternalError, std::string(kDefaultSource),
            std::string(StandardErrorText(kInternalError)) + ": " + other.what()};
  } catch (...) {
    return {kInternalError, std::string(kDefaultSource),
            std::string(StandardErrorText(kInternalError))};
  }
}

std::optional<RaisedError> CurrentError() {
  // Outside a handler the pointer is null, and it must not reach std::rethrow_exception.
  if (std::exception_ptr current = std::current_exception()) return ToRaisedError(current);
  return std::nullopt;
}

void Raise(std::int32_t number, const RaiseFields& fields) {
  const std::optional<RaisedError> handled = CurrentError();
  RaisedError error = handled ? *handled
                              : RaisedError(number, std::string(kDefaultSource),
                                            std::string(StandardErrorText(number)));
  // The number is always the new one, while a description not given stays that of the handled
  // error.
  error.Number = number;
  // Tests whether a field was given, not whether it has text: an empty string still replaces the
  // inherited one.
  if (fields.source) error.Source = *fields.source;
  if (fields.description) error.Description = *fields.description;
  if (fields.help_file) error.HelpFile = *fields.help_file;
  if (fields.help_context) error.HelpContext = *fields.help_context;
  throw error;
}

void Reraise() { throw ToRaisedError(std::current_exception()); }

}  // namespace vantry::runtime
