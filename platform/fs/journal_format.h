// The form of the rollback journal an in-place save keeps beside its target
// (rollback_journal_posix.h), shared by both builds so each can tell a whole journal of the other's
// and put its bytes back: plain bytes, no system calls. Part of platform/fs (the atomic save); no
// state, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantry::fs {

// The most bytes of a settings file that a load reads (the parser takes no more), and so the most
// old bytes a journal keeps: a journal that says it holds more is never whole.
inline constexpr std::size_t kMaxFileBytes = 0x7FFFFFFF;

// The device of a journal written where the file's device cannot be seen (the Windows build
// under Wine): only its inode, in the folder the journal lies in, names the file.
inline constexpr std::uint64_t kUnknownDevice = ~std::uint64_t{0};

// The device of a settled record: what a Windows opener (under Wine) leaves at a journal's name
// in place of a Linux save's journal it has put the file back from, since it cannot see or
// clear the mark that save set on the file. A journal of this device and inode 0, which no build
// applies, whose bytes are the settled file's inode (8 bytes, little-endian): it tells a Linux
// opener that the marked file is whole. The Windows build's own in-place saves keep it.
inline constexpr std::uint64_t kSettledDevice = kUnknownDevice - 2;
inline constexpr std::size_t kSettledSize = 8;

// The journal's header: a mark, then the device, the inode, the length of the old bytes that
// follow and a checksum of the header before it and of those bytes (ContentDigest), as 64-bit
// numbers in little-endian order (the machine order of every platform either build runs on).
inline constexpr std::string_view kJournalMark = "vantryJ1";
inline constexpr std::size_t kJournalHeaderSize = kJournalMark.size() + 4 * sizeof(std::uint64_t);

// The journal's bytes for the file `device`/`inode` (its st_dev and st_ino, as Linux gives them)
// whose whole content is `old_bytes`: the header, then the bytes.
std::string EncodeJournal(std::uint64_t device, std::uint64_t inode, std::string_view old_bytes);

// What a journal's header says.
struct JournalHeader {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t length = 0;  // of the old bytes after the header

  // Whether `old_bytes_digest` (DigestOf the `length` bytes after the header) completes the
  // header's checksum: the journal is whole.
  bool Checks(std::uint64_t old_bytes_digest) const {
    return checksum == (header_digest ^ old_bytes_digest);
  }

  std::uint64_t checksum = 0;
  std::uint64_t header_digest = 0;  // of the header's bytes before the checksum
};

// The header `header` (the first kJournalHeaderSize bytes of a journal) says, when it has the
// mark; nothing otherwise or when it is shorter.
std::optional<JournalHeader> DecodeJournalHeader(std::string_view header);

// What a whole journal says: the file it was written for and the bytes that file held.
struct JournalContent {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string old_bytes;
};

// The content of `bytes` when they are a whole journal (mark, length and checksum right);
// nothing for a torn or truncated one, or anything else.
std::optional<JournalContent> DecodeJournal(std::string_view bytes);

// The settled record of the file of inode `inode` (kSettledDevice).
std::string EncodeSettled(std::uint64_t inode);

// The inode the whole journal `content` names as settled, when it is a settled record.
std::optional<std::uint64_t> SettledInode(const JournalContent& content);

}  // namespace vantry::fs
