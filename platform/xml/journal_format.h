// The form of the rollback journal an in-place save keeps beside its target (rollback_journal.h),
// shared by both builds so each can tell a whole journal of the other's and put its bytes back:
// plain bytes, no system calls. Part of platform/xml (the atomic save); no state, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantry::xml {

// The device of a journal written where the file's device cannot be seen (the Windows build
// under Wine): only its inode, in the folder the journal lies in, names the file.
inline constexpr std::uint64_t kUnknownDevice = ~std::uint64_t{0};

// The journal's bytes for the file `device`/`inode` (its st_dev and st_ino, as Linux gives them)
// whose whole content is `old_bytes`: a header holding a mark, the device, the inode, the length
// of what follows and a checksum of the header and the bytes, as 64-bit numbers in little-endian
// order (the machine order of every platform either build runs on), then the bytes.
std::string EncodeJournal(std::uint64_t device, std::uint64_t inode, std::string_view old_bytes);

// What a whole journal says: the file it was written for and the bytes that file held.
struct JournalContent {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string old_bytes;
};

// The content of `bytes` when they are a whole journal (mark, length and checksum right);
// nothing for a torn or truncated one, or anything else.
std::optional<JournalContent> DecodeJournal(std::string_view bytes);

}  // namespace vantry::xml
