// Keyed hashes of element names and paths for the document service's indexes. Part of
// platform/xml; thread-safe. The key is drawn once per process, so no one can choose names that
// collide in an index and make its lookups slow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantry::xml {

// SipHash-1-3 of `text` under the process's key, folded to 32 bits.
std::uint32_t HashName(std::string_view text);

// A cheaper keyed hash (NH) of a name of at most 16 bytes, given as `words` padded with NULs,
// and its length: for two different names the chance over the key of equal sums is at most
// 2^-32.
std::uint32_t HashShortName(const std::array<std::uint64_t, 2>& words, std::size_t length);

}  // namespace vantry::xml
