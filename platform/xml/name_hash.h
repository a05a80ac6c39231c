// Keyed hashes of element names and paths for the document service's indexes. Part of
// platform/xml; thread-safe. The key is drawn once per process, so no one can choose names that
// collide in an index and make its lookups slow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantry::xml {

// SipHash-1-3 of `text` under the process's key, folded to 32 bits.
std::uint32_t HashName(std::string_view text);

// A cheaper keyed hash (NH) of a short text given as `words` (at most kMostHashWords of them,
// the text padded with NULs; words past them count as NULs too) and the text's length: for two
// different texts the chance over the key of equal sums is at most 2^-32.
inline constexpr std::size_t kMostHashWords = 8;
std::uint32_t HashWords(std::span<const std::uint64_t> words, std::size_t length);

}  // namespace vantry::xml
