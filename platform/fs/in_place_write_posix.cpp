// In-place saves kept by a rollback journal, over POSIX calls.
#include "platform/fs/in_place_write_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fs/content_digest.h"
#include "platform/fs/errors.h"
#include "platform/fs/interrupted_write_posix.h"
#include "platform/fs/rollback_journal_posix.h"
#include "platform/fs/save_target_posix.h"
#include "platform/fs/unique_fd_posix.h"
#include "platform/fs/write_mark_posix.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::fs {
namespace {

// Reads the whole file open as `fd` from its start.
std::string ReadOldBytes(int fd, const struct stat& info, const std::string& target) {
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() + 4096);  // grown meanwhile: read on
    const ssize_t read =
        ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) RaiseWriteError(errno, "read", target, kNothingWritten);
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  return bytes;
}

// The whole content `bytes` as a mark records it.
MarkedContent ContentOf(std::string_view bytes) {
  return {.length = bytes.size(), .digest = DigestOf(bytes)};
}

// The mark of an in-place write that turns `old_bytes` into `bytes`, its journal in the folder
// `folder` of the target (its name is given once the journal is made).
WriteMark MarkFor(int folder, std::string_view old_bytes, std::string_view bytes,
                  const std::string& target) {
  struct stat info;
  if (::fstat(folder, &info) != 0) RaiseWriteError(errno, "open the folder of", target);
  char* resolved = ::realpath(FolderOf(target).c_str(), nullptr);
  if (resolved == nullptr) RaiseWriteError(errno, "open the folder of", target, kNothingWritten);
  std::string folder_path(resolved);
  std::free(resolved);
  return {.folder_device = static_cast<std::uint64_t>(info.st_dev),
          .folder_inode = static_cast<std::uint64_t>(info.st_ino),
          .folder_path = std::move(folder_path),
          .journal_name = {},
          .has_contents = true,
          .before = ContentOf(old_bytes),
          .after = ContentOf(bytes)};
}

// Overwrites the file open as `fd`, holding `old_bytes`, with `bytes`, keeping the journal
// until they are flushed, and the mark `mark` on the file from before its first byte is
// overwritten until then, so an open through any of its names knows. A reservation of room is
// made first without changing the size: one that fails partway must not leave the file longer
// (padded with NULs, which no load accepts). Where the file cannot be marked, it is written only
// when `keep_unmarked` (its journal lies under the usual name, which openers look at unmarked).
void Overwrite(int fd, std::string_view old_bytes, std::string_view bytes, RollbackJournal& journal,
               const WriteMark& mark, bool keep_unmarked, const std::string& target) {
  bool touched = false;
  try {
    const bool marked = SetWriteMark(fd, mark, target);
    // A journal under another name than the usual one is found through the mark alone.
    if (!marked && !keep_unmarked) {
      throw runtime::RaisedError(
          runtime::kPathFileAccessError, std::string(kErrorSource),
          std::string(runtime::StandardErrorText(runtime::kPathFileAccessError)) + ": '" +
              FolderOf(target) + "/" + JournalName(NameOf(target)) +
              "' is another user's file in the way of the journal an in-place save of '" + target +
              "' needs, and this file system keeps no mark to name another journal by");
    }
    const auto size = static_cast<off_t>(bytes.size());
    const auto old_size = static_cast<off_t>(old_bytes.size());
    if (size > old_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
      RaiseWriteError(errno, "make room for", target);
    }
    touched = true;
    OverwriteFile(fd, bytes, target);
    // The mark goes, durably, before the journal it names.
    if (marked) ClearWriteMark(fd, target);
    journal.Discard();
  } catch (runtime::RaisedError& error) {
    // The journal holds the old bytes whatever happens here: put them back now, so a failed
    // save never takes effect, later or at all.
    try {
      if (touched) {
        OverwriteFile(fd, old_bytes, target);
      } else if (::ftruncate(fd, static_cast<off_t>(old_bytes.size())) != 0) {
        RaiseWriteError(errno, "give back the room reserved for", target);
      }
      ClearWriteMark(fd, target);
      journal.Discard();
    } catch (const runtime::RaisedError&) {
      error.Description +=
          "; the file may be partly written until its next open, which puts it back from the "
          "journal beside it";
      throw;
    }
    error.Description += std::string(kNothingWritten) + " (the file is as it was)";
    throw;
  }
}

}  // namespace

bool WriteInPlace(int folder, const std::string& name, std::string_view bytes,
                  const std::string& target, const struct stat* expected, bool keep_name) {
  // Never waits: a FIFO or device put in the file's place is refused, not opened.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const UniqueFd fd(expected != nullptr
                        ? ::openat(folder, name.c_str(), kFlags)
                        : ::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
  // Deleted, or taken by another file, since it was examined; ENXIO: a FIFO that no one reads.
  if (!fd.valid() && (errno == ENXIO || errno == (expected != nullptr ? ENOENT : EEXIST))) {
    return false;
  }
  if (!fd.valid()) RaiseWriteError(errno, "write", target);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) RaiseWriteError(errno, "write", target);
  if (!S_ISREG(info.st_mode) || (expected != nullptr && (info.st_dev != expected->st_dev ||
                                                         info.st_ino != expected->st_ino))) {
    return false;
  }
  // An interrupted save is settled first, so the copy kept is of a whole file.
  if (expected != nullptr && RecoverInterruptedWrite(target, fd.get()) &&
      ::fstat(fd.get(), &info) != 0) {
    RaiseWriteError(errno, "write", target);
  }
  if (expected == nullptr) {
    // A new file has no old content to keep; it is made whole, then its name made durable. One
    // that cannot be is left empty, which an open with create takes for a missing file.
    try {
      OverwriteFile(fd.get(), bytes, target);
    } catch (runtime::RaisedError& error) {
      if (::ftruncate(fd.get(), 0) == 0) error.Description += "; the new file was left empty";
      throw;
    }
    SyncFolder(folder, target);
    return true;
  }
  const std::string old_bytes = ReadOldBytes(fd.get(), info, target);
  WriteMark mark = MarkFor(folder, old_bytes, bytes, target);
  RollbackJournal journal =
      RollbackJournal::Write(folder, name, info, old_bytes, target, keep_name);
  mark.journal_name = journal.name();
  Overwrite(fd.get(), old_bytes, bytes, journal, mark, journal.name() == JournalName(name), target);
  return true;
}

}  // namespace vantry::fs
