// The rollback journal's bytes, shared by both builds: plain bytes, no system calls.
#include "platform/xml/journal_format.h"

#include <cstring>

namespace vantry::xml {
namespace {

// The header: the mark, then device, inode, length and checksum as 64-bit numbers in the
// machine's byte order, little-endian on every machine either build runs on.
constexpr std::string_view kMark = "vantryJ1";
constexpr std::size_t kHeaderSize = kMark.size() + 4 * sizeof(std::uint64_t);
constexpr std::size_t kChecksumAt = kHeaderSize - sizeof(std::uint64_t);

// A 64-bit checksum of `bytes`, a word at a time, that any torn, shifted or zeroed page changes:
// it tells a whole journal from a broken one, and need not resist one made to match.
std::uint64_t Checksum(std::string_view bytes) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t sum = 0x243F6A8885A308D3u ^ bytes.size();
  const auto mix = [&](std::uint64_t word) {
    sum ^= word * kMultiplier;
    sum = ((sum << 31) | (sum >> 33)) * 0xC2B2AE3D27D4EB4Fu;
  };
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= bytes.size(); at += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    mix(word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  mix(tail);
  sum ^= sum >> 29;
  sum *= kMultiplier;
  return sum ^ (sum >> 32);
}

std::uint64_t NumberAt(std::string_view bytes, std::size_t at) {
  std::uint64_t number;
  std::memcpy(&number, bytes.data() + at, sizeof number);
  return number;
}

void PutNumber(std::string& bytes, std::size_t at, std::uint64_t number) {
  std::memcpy(bytes.data() + at, &number, sizeof number);
}

}  // namespace

std::string EncodeJournal(std::uint64_t device, std::uint64_t inode, std::string_view old_bytes) {
  std::string bytes(kHeaderSize, '\0');
  bytes.replace(0, kMark.size(), kMark);
  PutNumber(bytes, kMark.size(), device);
  PutNumber(bytes, kMark.size() + 8, inode);
  PutNumber(bytes, kMark.size() + 16, old_bytes.size());
  bytes.append(old_bytes);
  // The checksum covers the header before it and every byte after it.
  std::string covered = bytes.substr(0, kChecksumAt);
  PutNumber(bytes, kChecksumAt, Checksum(covered) ^ Checksum(old_bytes));
  return bytes;
}

std::optional<JournalContent> DecodeJournal(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || !bytes.starts_with(kMark) ||
      NumberAt(bytes, kMark.size() + 16) != bytes.size() - kHeaderSize) {
    return std::nullopt;
  }
  const std::string_view old_bytes = bytes.substr(kHeaderSize);
  if (NumberAt(bytes, kChecksumAt) !=
      (Checksum(bytes.substr(0, kChecksumAt)) ^ Checksum(old_bytes))) {
    return std::nullopt;
  }
  return JournalContent{.device = NumberAt(bytes, kMark.size()),
                        .inode = NumberAt(bytes, kMark.size() + 8),
                        .old_bytes = std::string(old_bytes)};
}

}  // namespace vantry::xml
