// Where well-formed UTF-8 ends: the boundaries the Win32 text routines convert between, so an
// ill-formed sequence is found before any system conversion sees it. Part of platform/runtime;
// pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantry::runtime {

// The length of the longest start of `text` that is well-formed UTF-8 (no overlong forms, no
// encoded surrogates, nothing past U+10FFFF).
std::size_t WellFormedLength(std::string_view text);

// The length of the ill-formed sequence at the start of `text` (which must not start with a
// well-formed character): its maximal subpart, the longest start that some well-formed
// sequence begins with, or one byte. Each such sequence counts as one replaced character.
std::size_t IllFormedLength(std::string_view text);

}  // namespace vantry::runtime
