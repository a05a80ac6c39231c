// A 64-bit digest of bytes handed over in pieces of any size: what tells a whole journal from a
// torn one, and a file's bytes from other bytes where its stamp cannot. Part of platform/fs, on
// both platforms; a plain value, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantry::fs {

// Mixes the bytes a word at a time, so that any changed, torn, shifted or zeroed piece changes
// the digest; it need not resist bytes made to match one. The bytes' total length is given
// first and is part of the digest; the digest of bytes added in pieces is that of them added at
// once.
class ContentDigest {
 public:
  explicit ContentDigest(std::uint64_t length);

  // Adds `bytes` after those added before.
  void Add(std::string_view bytes);

  // The digest of the bytes added so far (with the length given at construction).
  std::uint64_t Value() const;

 private:
  void Mix(std::uint64_t word);

  std::uint64_t sum_;
  unsigned char pending_[sizeof(std::uint64_t)] = {};  // the bytes of a word not yet whole
  std::size_t pending_size_ = 0;
};

// The digest of `bytes` added at once.
std::uint64_t DigestOf(std::string_view bytes);

}  // namespace vantry::fs
