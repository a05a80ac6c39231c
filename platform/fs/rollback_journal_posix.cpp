// The rollback journal of an in-place save, over POSIX calls.
#include "platform/fs/rollback_journal_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/fs/content_digest.h"
#include "platform/fs/errors.h"
#include "platform/fs/save_target_posix.h"
#include "platform/fs/temporary_file_posix.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::fs {
namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The piece of a journal held in memory at a time while it is checked or copied: a whole number
// of checksum words.
constexpr std::size_t kPieceBytes = 64 * 1024;
// How many alternative journal names an in-place save tries where others' files hold the first.
constexpr int kAlternativeJournals = 3;

// Whether the journal `journal` can have been written by a user who may write the file `file`:
// only such a journal may be applied to it, so no one can have bytes written into a file they
// could not write by planting a journal beside it.
bool WrittenByAWriter(const struct stat& journal, const struct stat& file) {
  return journal.st_uid == 0 || journal.st_uid == file.st_uid || journal.st_uid == ::geteuid() ||
         (file.st_mode & S_IWOTH) != 0 ||
         ((file.st_mode & S_IWGRP) != 0 && journal.st_gid == file.st_gid);
}

// Reads up to `size` bytes at `offset` of `fd`; the count read, or -1 with errno set.
ssize_t ReadAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t read = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return -1;
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return static_cast<ssize_t>(got);
}

// Whether the file open as `fd` begins with the journal mark.
bool BeginsWithMark(int fd) {
  char start[kJournalMark.size()];
  return ReadAt(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
         std::string_view(start, sizeof start) == kJournalMark;
}

// Calls `piece` with each piece of the old bytes of the journal open as `fd`, holding `length`
// of them; false with errno set when reading fails or the journal ends early.
template <typename Piece>
bool ForEachPiece(int fd, std::uint64_t length, Piece piece) {
  std::string buffer(kPieceBytes, '\0');
  for (std::uint64_t at = 0; at < length;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, length - at));
    const ssize_t got = ReadAt(fd, buffer.data(), want, kJournalHeaderSize + at);
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) != want) {
      errno = EIO;
      return false;
    }
    piece(std::string_view(buffer.data(), want), at);
    at += want;
  }
  return true;
}

// Opens the journal `journal` of `folder` for writing when it may be reused: a regular file of
// ours (empty, or beginning with the journal mark) with no other name, this user's or the target's
// owner's; -1 otherwise. `ours` tells whether what is there is one of our journals at all.
int OpenReusable(int folder, const std::string& journal, const struct stat& target_info,
                 bool* ours) {
  *ours = false;
  struct stat info;
  if (::fstatat(folder, journal.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return -1;
  }
  const UniqueFd look(::openat(folder, journal.c_str(), O_RDONLY | kOpenFlags));
  if (!look.valid() || ::fstat(look.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  *ours = info.st_size == 0 || BeginsWithMark(look.get());
  if (!*ours || info.st_nlink != 1 ||
      (info.st_uid != ::geteuid() && info.st_uid != target_info.st_uid)) {
    return -1;
  }
  UniqueFd fd(::openat(folder, journal.c_str(), O_WRONLY | kOpenFlags));
  struct stat opened;
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
      opened.st_ino != info.st_ino || (opened.st_size != 0 && ::ftruncate(fd.get(), 0) != 0)) {
    return -1;
  }
  return fd.Release();
}

// Gives the journal open as `fd` the target's owner, group and read and write bits where the
// process may; else, where it may give it the target's group, the target's group and other read
// and write bits, so whoever may read the target through its group or as another user may read
// the journal to put it back; else the target's other bits for its group and others too. This
// process's user keeps reading and writing it, and no one else gets more than the target grants.
void GiveTargetsAccess(int fd, const struct stat& target_info, const std::string& target) {
  if (KeepOwnerAndMode(fd, target_info, target, 0666)) return;
  mode_t mode = S_IRUSR | S_IWUSR | (target_info.st_mode & (S_IRWXG | S_IRWXO) & 0066);
  if (::fchown(fd, static_cast<uid_t>(-1), target_info.st_gid) != 0) {
    if (errno != EPERM) RaiseWriteError(errno, "keep the group of the journal of", target);
    const mode_t others = target_info.st_mode & (S_IROTH | S_IWOTH);
    mode = S_IRUSR | S_IWUSR | others | (others << 3);
  }
  if (::fchmod(fd, mode) != 0)
    RaiseWriteError(errno, "keep the permissions of the journal of", target);
}

// Whether the entry `journal` of `folder` is there and provably no journal of the target
// `target_info`: its owner (of the link itself, for a link) may not write the target, so no
// opener ever applies it, and it is not ours to move.
bool HeldByANonWriter(int folder, const std::string& journal, const struct stat& target_info) {
  struct stat info;
  return ::fstatat(folder, journal.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         !WrittenByAWriter(info, target_info);
}

[[noreturn]] void RaiseInTheWay(const std::string& journal, const std::string& target) {
  throw runtime::RaisedError(
      runtime::kPathFileAccessError, std::string(kErrorSource),
      std::string(runtime::StandardErrorText(runtime::kPathFileAccessError)) + ": '" +
          FolderOf(target) + "/" + journal +
          "' is in the way of the journal an in-place save of '" + target +
          "' needs, and is no journal of ours (a link, folder, pipe or another file), so it is "
          "left as it is; move it away to save the file" +
          std::string(kNothingWritten));
}

// Opens the journal of the target `name` of `folder` for writing, empty, under its usual name or
// the first alternative one that nothing blocks, and sets `journal` to that name. Called after
// the target's interrupted save is settled, with the target unmarked, so no journal of ours
// under these names is applied to it any more: one this user may not reuse or remove (another
// writer's, in a sticky or append-only folder) blocks its name as a non-writer's entry does.
// Each name is judged again when it changes between the look and the creation (others in a
// shared folder may create and remove entries at will), a bounded number of times. Raises
// naming `target` as RollbackJournal::Write does.
UniqueFd OpenJournal(int folder, const std::string& name, const struct stat& target_info,
                     const std::string& target, bool keep_name, std::string* journal) {
  // Looks enough for each name to change a few times under the save.
  constexpr int kLooks = 4 * (kAlternativeJournals + 1);
  int next = 0;
  int error = EEXIST;
  for (int look = 0; look < kLooks && next <= kAlternativeJournals; ++look) {
    *journal = JournalName(name) + (next == 0 ? "" : "." + std::to_string(next));
    if (HeldByANonWriter(folder, *journal, target_info)) {
      ++next;
      continue;
    }
    UniqueFd fd(::openat(folder, journal->c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600));
    if (fd.valid()) return fd;
    if (errno != EEXIST) {
      error = errno;
      break;
    }
    bool ours = false;
    fd.Reset(OpenReusable(folder, *journal, target_info, &ours));
    if (fd.valid()) return fd;
    struct stat info;
    if (::fstatat(folder, journal->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    if (!WrittenByAWriter(info, target_info)) continue;  // planted by a non-writer since the look
    if (!ours) {
      // Another writer's file this user may not read may be that writer's journal, and is left
      // alone under its name; what is surely no journal is shown to its owner.
      const bool unreadable = S_ISREG(info.st_mode) && info.st_uid != ::geteuid() &&
                              ::faccessat(folder, journal->c_str(), R_OK, AT_EACCESS) != 0;
      if (!unreadable) RaiseInTheWay(*journal, target);
      ++next;
      continue;
    }
    // Another writer's journal, stale now: where the folder lets it go, it goes, and one of ours
    // is made under its name; else the next name is taken.
    if (keep_name || ::unlinkat(folder, journal->c_str(), 0) != 0) {
      if (errno == ENOENT) continue;
      ++next;
    }
  }
  RaiseWriteError(error, "make the journal '" + *journal + "' beside", target, kNothingWritten);
}

}  // namespace

RollbackJournal RollbackJournal::Write(int folder, const std::string& name,
                                       const struct stat& target_info, std::string_view old_bytes,
                                       const std::string& target, bool keep_name) {
  std::string journal;
  UniqueFd fd = OpenJournal(folder, name, target_info, target, keep_name, &journal);
  RollbackJournal made(folder, std::move(journal), target, std::move(fd), keep_name);
  try {
    // Until it is the target's, only this process's user may read it; it never grants more than
    // the target does, so the bytes it holds stay as private as they were.
    GiveTargetsAccess(made.fd_.get(), target_info, target);
    WriteAll(made.fd_.get(),
             EncodeJournal(static_cast<std::uint64_t>(target_info.st_dev),
                           static_cast<std::uint64_t>(target_info.st_ino), old_bytes),
             target);
    if (::fsync(made.fd_.get()) != 0) RaiseWriteError(errno, "flush the journal of", target);
    SyncFolder(folder, target);
  } catch (runtime::RaisedError& error) {
    try {
      made.Discard();
    } catch (const runtime::RaisedError&) {
      // Not whole, so never applied: the next in-place save reuses or replaces it.
    }
    error.Description += kNothingWritten;
    throw;
  }
  return made;
}

void RollbackJournal::Discard() {
  DiscardJournal(folder_, name_, fd_.get(), keep_name_, target_);
  fd_.Reset();
}

void DiscardJournal(int folder, const std::string& journal, int fd, bool keep_name,
                    const std::string& target) {
  constexpr std::string_view kStillThere =
      "; the old content is put back from it when the file is next opened";
  if (!keep_name) {
    if (::unlinkat(folder, journal.c_str(), 0) == 0) {
      SyncFolder(folder, target);
      return;
    }
    if (errno == ENOENT) return;
    if (errno != EPERM) RaiseWriteError(errno, "remove the journal of", target, kStillThere);
  }
  UniqueFd opened;
  if (fd < 0) {
    opened.Reset(::openat(folder, journal.c_str(), O_WRONLY | kOpenFlags));
    if (!opened.valid()) RaiseWriteError(errno, "clear the journal of", target, kStillThere);
    fd = opened.get();
  }
  if (::ftruncate(fd, 0) != 0 || ::fsync(fd) != 0) {
    RaiseWriteError(errno, "clear the journal of", target, kStillThere);
  }
}

FoundJournal FindJournal(int folder, const std::string& journal, const struct stat& file) {
  using Kind = FoundJournal::Kind;
  FoundJournal found;
  struct stat info;
  if (::fstatat(folder, journal.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return found;
  found.owner = info.st_uid;
  found.group = info.st_gid;
  if (!S_ISREG(info.st_mode) || !WrittenByAWriter(info, file)) {
    found.kind = Kind::kNotOurs;
    return found;
  }
  if (info.st_size == 0) return found;
  UniqueFd fd(::openat(folder, journal.c_str(), O_RDONLY | kOpenFlags));
  if (!fd.valid()) {
    found.kind = errno == EACCES || errno == EPERM ? Kind::kUnreadable : Kind::kNotOurs;
    return found;
  }
  // Looked at again as opened: the name may have been replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !WrittenByAWriter(info, file) ||
      !BeginsWithMark(fd.get())) {
    found.kind = Kind::kNotOurs;
    return found;
  }
  found.kind = Kind::kBroken;
  std::string bytes(kJournalHeaderSize, '\0');
  if (ReadAt(fd.get(), bytes.data(), kJournalHeaderSize, 0) !=
      static_cast<ssize_t>(kJournalHeaderSize)) {
    return found;
  }
  const std::optional<JournalHeader> header = DecodeJournalHeader(bytes);
  if (header && header->device == kSettledDevice && header->inode == 0 &&
      header->length == kSettledSize &&
      static_cast<std::uint64_t>(info.st_size) == kJournalHeaderSize + kSettledSize) {
    bytes.resize(kJournalHeaderSize + kSettledSize);
    const std::optional<JournalContent> content =
        ReadAt(fd.get(), bytes.data() + kJournalHeaderSize, kSettledSize, kJournalHeaderSize) ==
                static_cast<ssize_t>(kSettledSize)
            ? DecodeJournal(bytes)
            : std::nullopt;
    const std::optional<std::uint64_t> settled = content ? SettledInode(*content) : std::nullopt;
    if (settled == static_cast<std::uint64_t>(file.st_ino)) found.kind = Kind::kSettled;
    return found;
  }
  // The Windows build under Wine names the file by its inode alone (kUnknownDevice): the journal
  // lies beside the file, in the folder of its device.
  if (!header || header->length > kMaxFileBytes ||
      header->length != static_cast<std::uint64_t>(info.st_size) - kJournalHeaderSize ||
      (header->device != static_cast<std::uint64_t>(file.st_dev) &&
       header->device != kUnknownDevice) ||
      header->inode != static_cast<std::uint64_t>(file.st_ino)) {
    return found;
  }
  const std::uint64_t length = header->length;
  ContentDigest sum(length);
  if (!ForEachPiece(fd.get(), length,
                    [&](std::string_view piece, std::uint64_t) { sum.Add(piece); }) ||
      !header->Checks(sum.Value())) {
    return found;
  }
  found.kind = Kind::kWhole;
  found.fd = std::move(fd);
  found.length = length;
  found.device = header->device;
  return found;
}

void PutBackFromJournal(const FoundJournal& found, int fd, const std::string& target) {
  const bool read =
      ForEachPiece(found.fd.get(), found.length, [&](std::string_view piece, std::uint64_t at) {
        while (!piece.empty()) {
          const ssize_t written = ::pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at));
          if (written < 0 && errno == EINTR) continue;
          if (written < 0) RaiseWriteError(errno, "put back", target);
          piece.remove_prefix(static_cast<std::size_t>(written));
          at += static_cast<std::uint64_t>(written);
        }
      });
  if (!read) RaiseWriteError(errno, "read the journal of", target);
  if (::ftruncate(fd, static_cast<off_t>(found.length)) != 0) {
    RaiseWriteError(errno, "put back", target);
  }
  if (::fsync(fd) != 0) RaiseWriteError(errno, "flush", target);
}

std::string ReadJournaled(const FoundJournal& found, const std::string& target) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(found.length));
  if (!ForEachPiece(found.fd.get(), found.length,
                    [&](std::string_view piece, std::uint64_t) { bytes.append(piece); })) {
    RaiseWriteError(errno, "read the journal of", target);
  }
  return bytes;
}

}  // namespace vantry::fs
