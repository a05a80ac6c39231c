// The word-at-a-time digest of bytes in pieces.
#include "platform/fs/content_digest.h"

#include <algorithm>
#include <cstring>

namespace vantry::fs {
namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
constexpr std::size_t kWord = sizeof(std::uint64_t);

}  // namespace

// Seeding with the length keeps apart inputs that zero filling would make equal, such as "a" and
// "a" followed by a NUL.
ContentDigest::ContentDigest(std::uint64_t length) : sum_(0x243F6A8885A308D3u ^ length) {}

void ContentDigest::Mix(std::uint64_t word) {
  sum_ ^= word * kMultiplier;
  // Rotating and multiplying after each word makes the sum depend on the words' order.
  sum_ = ((sum_ << 31) | (sum_ >> 33)) * 0xC2B2AE3D27D4EB4Fu;
}

void ContentDigest::Add(std::string_view bytes) {
  if (pending_size_ > 0) {
    const std::size_t count = std::min(kWord - pending_size_, bytes.size());
    std::memcpy(pending_ + pending_size_, bytes.data(), count);
    pending_size_ += count;
    bytes.remove_prefix(count);
    // Still short of a word: returning here keeps the gathered bytes, which the code below would
    // overwrite.
    if (pending_size_ < kWord) return;
    std::uint64_t word;
    std::memcpy(&word, pending_, kWord);
    Mix(word);
    pending_size_ = 0;
  }
  std::size_t at = 0;
  for (; at + kWord <= bytes.size(); at += kWord) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, kWord);
    Mix(word);
  }
  // At most 7 bytes stay pending. With 3 pending, adding 10 completes one word with 5 and leaves
  // 5.
  pending_size_ = bytes.size() - at;
  std::memcpy(pending_, bytes.data() + at, pending_size_);
}

std::uint64_t ContentDigest::Value() const {
  // The last, partial word, filled with zero bytes (a whole one mixed as a zero word).
  ContentDigest end = *this;
  std::uint64_t tail = 0;
  // Copies only the pending bytes, since pending_ may hold stale ones after them.
  std::memcpy(&tail, pending_, pending_size_);
  end.Mix(tail);
  std::uint64_t sum = end.sum_;
  sum ^= sum >> 29;
  sum *= kMultiplier;
  return sum ^ (sum >> 32);
}

std::uint64_t DigestOf(std::string_view bytes) {
  ContentDigest digest(bytes.size());
  digest.Add(bytes);
  return digest.Value();
}

}  // namespace vantry::fs
