// Short runs of bytes read as one 64-bit word, for the lookups' hashing and case folding. Part of
// platform/runtime; pure functions, thread-safe. Inline because lookups call them per name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantry::runtime {

// The `count` bytes at `bytes` (at most 8, none read beyond them) as one word, the first byte
// lowest, with NULs above. Read in at most three loads and no staging copy, so no later read of
// the word waits for bytes stored one at a time.
inline std::uint64_t LoadWord(const char* bytes, std::size_t count) {
  if (count >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
  }
  if (count >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + count - 4, 4);  // overlaps `low` by 8 - count bytes, the same ones
    return low | (std::uint64_t{high} << (8 * (count - 4)));
  }
  if (count == 0) return 0;
  const auto at = [bytes](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  };
  return at(0) | at(count / 2) | at(count - 1);
}

}  // namespace vantry::runtime
