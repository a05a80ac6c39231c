// The version of a settings file that a document last loaded or saved, and whether the file
// still holds it: its stamp and, where a later version may carry the same stamp, a digest of its
// bytes. Part of platform/fs, the same on both platforms, over the stamps of file_lock.h; a
// plain value, used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/file_lock.h"

namespace vantry::fs {

// Whether a later version of the file may carry `stamp`, taken just now: where the file system
// keeps no generation (tmpfs, network file systems, and Windows except on NTFS), a new file may
// get the number of one that was removed meanwhile, with the same size and times; and where its
// times have whole seconds (ext4 with 128-byte inodes, FAT), a change within 2 s of the last
// one may leave them as they were (2 s: FAT keeps modification times to 2 s). Fine times from a
// file system that keeps generations tell every later version: the kernel gives a change that
// follows a look at the times a fine-grained time of its own.
bool StampMayRecur(const FileStamp& stamp);

class FileVersion {
 public:
  // The version whose stamp is `stamp` (taken before its bytes were read, and the same after),
  // with `digest` (DigestOf) of its bytes where the caller has them. Without one, a stamp that
  // may recur tells nothing: StillAt is then false.
  FileVersion(const FileStamp& stamp, std::optional<std::uint64_t> digest);

  // Whether the file `path` names (through symbolic links) holds this version: its stamp is the
  // same, and where the stamp may recur its bytes are too (one read of the file). False when the
  // file cannot be examined or read. Once the bytes matched at a moment the stamp could no
  // longer recur, the stamp alone decides from then on.
  bool StillAt(const std::string& path);

  // The stamp of this version (which file it is, and its state then).
  const FileStamp& stamp() const { return stamp_; }

 private:
  FileStamp stamp_;
  bool may_recur_;
  std::optional<std::uint64_t> digest_;
};

// The digest (DigestOf) of the bytes of the file `path` names, read while its stamp is `stamp`
// (ReadStamped); nothing when it cannot be read or its stamp is another.
std::optional<std::uint64_t> DigestIfStamped(const std::string& path, const FileStamp& stamp);

// The version of the file `path` names when it holds exactly `content` (StampIfHolding), with
// the digest of `content` where its stamp may recur; nothing otherwise.
std::optional<FileVersion> VersionIfHolding(const std::string& path, std::string_view content);

}  // namespace vantry::fs
