// The one lower-case mapping of names on every platform: Unicode's simple (one-to-one) lower
// case, from a table generated once (lower_case_table.inc) and compiled into every build, so a
// file written by one build holds the names every other build looks for. Part of
// platform/runtime; pure functions, thread-safe.
#pragma once

#include <string_view>

namespace vantry::runtime {

// The simple lower case of code point `c`, or `c` itself when it has none (or is no code point).
char32_t SimpleLowerCase(char32_t c) noexcept;

// The Unicode version the table was generated from ("15.0").
std::string_view LowerCaseUnicodeVersion() noexcept;

}  // namespace vantry::runtime
