// The rollback journal's bytes, shared by both builds: plain bytes, no system calls.
#include "platform/fs/journal_format.h"

#include <cstring>

#include "platform/fs/content_digest.h"

namespace vantry::fs {
namespace {

// Builds and reads back a journal as one string: the mark, then device, inode, length and checksum
// as 64-bit numbers, then the old bytes. Decoding hands out content only once mark, length and
// checksum agree. A settled record is a journal too, with a reserved device and its inode as
// content, so it passes the same checks.
constexpr std::size_t kDeviceAt = kJournalMark.size();
constexpr std::size_t kInodeAt = kDeviceAt + sizeof(std::uint64_t);
constexpr std::size_t kLengthAt = kInodeAt + sizeof(std::uint64_t);
constexpr std::size_t kChecksumAt = kLengthAt + sizeof(std::uint64_t);

std::uint64_t NumberAt(std::string_view bytes, std::size_t at) {
  // Copied rather than cast, since `at` need not be aligned for a 64-bit read. The caller makes
  // sure eight bytes lie there.
  std::uint64_t number;
  std::memcpy(&number, bytes.data() + at, sizeof number);
  return number;
}

void PutNumber(std::string& bytes, std::size_t at, std::uint64_t number) {
  std::memcpy(bytes.data() + at, &number, sizeof number);
}

}  // namespace

std::string EncodeJournal(std::uint64_t device, std::uint64_t inode, std::string_view old_bytes) {
  std::string bytes(kJournalHeaderSize, '\0');
  bytes.replace(0, kJournalMark.size(), kJournalMark);
  PutNumber(bytes, kDeviceAt, device);
  PutNumber(bytes, kInodeAt, inode);
  PutNumber(bytes, kLengthAt, old_bytes.size());
  bytes.append(old_bytes);
  // The checksum covers the header before it and every byte after it.
  PutNumber(bytes, kChecksumAt,
            DigestOf(std::string_view(bytes).substr(0, kChecksumAt)) ^ DigestOf(old_bytes));
  return bytes;
}

std::optional<JournalHeader> DecodeJournalHeader(std::string_view header) {
  // Bytes after the header are allowed, so a whole journal can be passed; a shorter input would
  // put the reads below out of bounds.
  if (header.size() < kJournalHeaderSize || !header.starts_with(kJournalMark)) return std::nullopt;
  return JournalHeader{.device = NumberAt(header, kDeviceAt),
                       .inode = NumberAt(header, kInodeAt),
                       .length = NumberAt(header, kLengthAt),
                       .checksum = NumberAt(header, kChecksumAt),
                       .header_digest = DigestOf(header.substr(0, kChecksumAt))};
}

std::optional<JournalContent> DecodeJournal(std::string_view bytes) {
  const std::optional<JournalHeader> header = DecodeJournalHeader(bytes);
  // The subtraction cannot wrap, as a decoded header means at least kJournalHeaderSize bytes. A
  // journal recording 10 old bytes but cut to 7 gives nothing.
  if (!header || header->length != bytes.size() - kJournalHeaderSize) return std::nullopt;
  const std::string_view old_bytes = bytes.substr(kJournalHeaderSize);
  if (!header->Checks(DigestOf(old_bytes))) return std::nullopt;
  return JournalContent{
      .device = header->device, .inode = header->inode, .old_bytes = std::string(old_bytes)};
}

std::string EncodeSettled(std::uint64_t inode) {
  std::string bytes(kSettledSize, '\0');
  PutNumber(bytes, 0, inode);
  return EncodeJournal(kSettledDevice, 0, bytes);
}

std::optional<std::uint64_t> SettledInode(const JournalContent& content) {
  // An ordinary journal gives nothing here; the size is tested before the number is read.
  if (content.device != kSettledDevice || content.inode != 0 ||
      content.old_bytes.size() != kSettledSize) {
    return std::nullopt;
  }
  return NumberAt(content.old_bytes, 0);
}

}  // namespace vantry::fs
