// Versions of a file told by stamp, and by digest where the stamp may recur.
#include "platform/fs/file_version.h"

#include <cstring>

#include "platform/fs/content_digest.h"

namespace vantry::fs {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// Beyond the coarsest granularity of times kept to whole seconds (FAT's 2 s).
constexpr std::int64_t kCoarseWindow = 2 * kSecond;

}  // namespace

bool StampMayRecur(const FileStamp& stamp) {
  if (stamp.generation == 0) return true;
  const bool whole_seconds = stamp.modified_ns % kSecond == 0 && stamp.changed_ns % kSecond == 0;
  // A change sets the change time to now, which is past the window's end once it has passed.
  return whole_seconds && StampClockNow() < stamp.changed_ns + kCoarseWindow;
}

std::optional<FileStamp> StampIfHolding(const std::string& path, std::string_view content) {
  // Compared a piece at a time as it is read, against the bytes themselves, so no copy of the
  // whole file is made; read to its end, so a file that grew shows too.
  std::size_t length = 0;
  const std::optional<FileStamp> stamp =
      ReadStamped(path, [&](const FileStamp& before, std::string_view piece) {
        if (before.size != content.size() || piece.size() > content.size() - length ||
            std::memcmp(piece.data(), content.data() + length, piece.size()) != 0) {
          return false;
        }
        length += piece.size();
        return true;
      });
  if (!stamp || length != content.size() || stamp->size != content.size()) return std::nullopt;
  return stamp;
}

FileVersion::FileVersion(const FileStamp& stamp, std::optional<std::uint64_t> digest)
    : stamp_(stamp), may_recur_(StampMayRecur(stamp)), digest_(digest) {}

bool FileVersion::StillAt(const std::string& path) {
  const std::optional<FileStamp> now = StampOf(path);
  if (!now || *now != stamp_) return false;
  if (!may_recur_) return true;
  if (!digest_) return false;
  // Judged before the read: a change after this moment gets another stamp.
  const bool settles = !StampMayRecur(stamp_);
  const bool same = DigestIfStamped(path, stamp_) == digest_;
  if (same && settles) may_recur_ = false;
  return same;
}

std::optional<std::uint64_t> DigestIfStamped(const std::string& path, const FileStamp& stamp) {
  ContentDigest digest(stamp.size);
  const std::optional<FileStamp> read =
      ReadStamped(path, [&](const FileStamp&, std::string_view piece) {
        digest.Add(piece);
        return true;
      });
  if (!read || *read != stamp) return std::nullopt;
  return digest.Value();
}

std::optional<FileVersion> VersionIfHolding(const std::string& path, std::string_view content) {
  const std::optional<FileStamp> stamp = StampIfHolding(path, content);
  if (!stamp) return std::nullopt;
  return FileVersion(*stamp,
                     StampMayRecur(*stamp) ? std::optional(DigestOf(content)) : std::nullopt);
}

}  // namespace vantry::fs
