// The keyed hashes of names, and the key they are drawn under.
#include "platform/xml/name_hash.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vantry::xml {
namespace {

constexpr std::uint64_t RotateLeft(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// The index's key, drawn once per process, so no one can choose names that collide in it.
// Two words for SipHash, then one for each of NH's words and one for the length.
const std::array<std::uint64_t, 3 + kMostHashWords>& HashKey() {
  static const std::array<std::uint64_t, 3 + kMostHashWords> key = [] {
    std::array<std::uint64_t, 3 + kMostHashWords> drawn{};
    auto* bytes = reinterpret_cast<char*>(drawn.data());
    for (std::size_t got = 0; got < sizeof drawn;) {
      const ssize_t n = ::getrandom(bytes + got, sizeof drawn - got, 0);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (errno != EINTR) {
        // No random source at all (a kernel before 3.17): the clock and an address still differ
        // from one process to the next, which is all that is left.
        drawn[0] ^=
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        drawn[1] ^= reinterpret_cast<std::uintptr_t>(&drawn);
        break;
      }
    }
    return drawn;
  }();
  return key;
}

constexpr std::uint32_t Low(std::uint64_t word) { return static_cast<std::uint32_t>(word); }
constexpr std::uint32_t High(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }

// One pair of NH's 32-bit halves, each added to its half of the key (wrapping), multiplied.
constexpr std::uint64_t NhPair(std::uint32_t a, std::uint32_t key_a, std::uint32_t b,
                               std::uint32_t key_b) {
  return std::uint64_t{static_cast<std::uint32_t>(a + key_a)} *
         std::uint64_t{static_cast<std::uint32_t>(b + key_b)};
}

}  // namespace

// SipHash-1-3 of the name under the process's key (its first two words): a keyed hash whose
// collisions cannot be found without the key, so crafted names cannot pile up in one run of slots.
std::uint32_t HashName(std::string_view name) {
  const auto& key = HashKey();
  std::uint64_t v0 = key[0] ^ 0x736F6D6570736575u;
  std::uint64_t v1 = key[1] ^ 0x646F72616E646F6Du;
  std::uint64_t v2 = key[0] ^ 0x6C7967656E657261u;
  std::uint64_t v3 = key[1] ^ 0x7465646279746573u;
  const auto round = [&] {
    v0 += v1;
    v1 = RotateLeft(v1, 13);
    v1 ^= v0;
    v0 = RotateLeft(v0, 32);
    v2 += v3;
    v3 = RotateLeft(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = RotateLeft(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = RotateLeft(v1, 17);
    v1 ^= v2;
    v2 = RotateLeft(v2, 32);
  };
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    v3 ^= word;
    round();
    v0 ^= word;
  }
  std::uint64_t last = std::uint64_t{name.size()} << 56;
  for (std::size_t shift = 0; i < name.size(); ++i, shift += 8) {
    last |= std::uint64_t{static_cast<unsigned char>(name[i])} << shift;
  }
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  const std::uint64_t hash = v0 ^ v1 ^ v2 ^ v3;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// NH of the words and the length under the process's key (its words after SipHash's two), a few
// multiplications where SipHash takes rounds: collisions cannot be chosen without the key either.
std::uint32_t HashWords(std::span<const std::uint64_t> words, std::size_t length) {
  const auto& key = HashKey();
  // What the NUL words past `words` add, summed once for each number of them.
  static const std::array<std::uint64_t, kMostHashWords + 1> nul_words = [&key] {
    std::array<std::uint64_t, kMostHashWords + 1> sums{};
    for (std::size_t i = kMostHashWords; i-- > 0;) {
      sums[i] = sums[i + 1] + NhPair(0, Low(key[2 + i]), 0, High(key[2 + i]));
    }
    return sums;
  }();
  const std::uint64_t length_key = key[2 + kMostHashWords];
  std::uint64_t sum = nul_words[words.size()] + NhPair(static_cast<std::uint32_t>(length),
                                                       Low(length_key), 0, High(length_key));
  for (std::size_t i = 0; i < words.size(); ++i) {
    sum += NhPair(Low(words[i]), Low(key[2 + i]), High(words[i]), High(key[2 + i]));
  }
  return static_cast<std::uint32_t>(sum ^ (sum >> 32));
}

}  // namespace vantry::xml
