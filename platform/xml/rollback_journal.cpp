// The rollback journal of an in-place save, over POSIX calls.
#include "platform/xml/rollback_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/xml/save_target.h"
#include "platform/xml/temporary_file.h"

namespace vantry::xml {
namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether the journal `journal` can have been written by a user who may write the file `file`:
// only such a journal may be applied to it, so no one can have bytes written into a file they
// could not write by planting a journal beside it.
bool WrittenByAWriter(const struct stat& journal, const struct stat& file) {
  return journal.st_uid == 0 || journal.st_uid == file.st_uid || journal.st_uid == ::geteuid() ||
         (file.st_mode & S_IWOTH) != 0 ||
         ((file.st_mode & S_IWGRP) != 0 && journal.st_gid == file.st_gid);
}

// Discards the journal `journal` of `folder`, open as `fd` for writing (or not open, -1): removed
// and the folder flushed, or, where `keep_name` or the folder refuses to remove it, cut to
// nothing and flushed. A name that is gone already is discarded.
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

// Opens the journal `journal` of `folder` for writing when it may be reused: a regular file with
// no other name, this user's or the target's owner's. -1 otherwise.
int OpenReusable(int folder, const std::string& journal, const struct stat& target_info) {
  UniqueFd fd(::openat(folder, journal.c_str(), O_WRONLY | kOpenFlags));
  struct stat info;
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_nlink != 1 || (info.st_uid != ::geteuid() && info.st_uid != target_info.st_uid)) {
    return -1;
  }
  if (info.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return -1;
  return fd.Release();
}

// Reads the whole of the regular file open as `fd` into `bytes`; false with errno set on failure.
bool ReadWhole(int fd, std::string* bytes) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(chunk, static_cast<std::size_t>(got));
  }
}

// What lies under the journal's name beside a file.
struct Found {
  bool there = false;  // a regular file that is not empty
  struct stat info {};
  std::optional<JournalContent> content;  // when it is a whole journal
};

// Looks at the journal of the target `name` of `folder`. Raises when there is one that this
// process cannot read.
Found Look(int folder, const std::string& journal, const std::string& target) {
  Found found;
  const UniqueFd fd(::openat(folder, journal.c_str(), O_RDONLY | kOpenFlags));
  if (!fd.valid()) {
    // A journal this process may not read leaves the file's state unknown: refuse, not guess.
    const int error = errno;
    struct stat info;
    if ((error == EACCES || error == EPERM) &&
        ::fstatat(folder, journal.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_size > 0) {
      RaiseWriteError(error, "read the journal '" + journal + "' kept beside", target,
                      "; an in-place save of the file was interrupted, and until a user who may "
                      "read the journal opens the file it may be partly written");
    }
    return found;
  }
  if (::fstat(fd.get(), &found.info) != 0 || !S_ISREG(found.info.st_mode) ||
      found.info.st_size == 0) {
    return found;
  }
  found.there = true;
  std::string bytes;
  if (!ReadWhole(fd.get(), &bytes)) RaiseWriteError(errno, "read the journal of", target);
  found.content = DecodeJournal(bytes);
  return found;
}

bool Applies(const Found& found, const struct stat& file) {
  return found.content &&
         (found.content->device == static_cast<std::uint64_t>(file.st_dev) ||
          found.content->device == kUnknownDevice) &&
         found.content->inode == static_cast<std::uint64_t>(file.st_ino) &&
         WrittenByAWriter(found.info, file);
}

}  // namespace

RollbackJournal RollbackJournal::Write(int folder, const std::string& name,
                                       const struct stat& target_info, std::string_view old_bytes,
                                       const std::string& target, bool keep_name) {
  std::string journal = JournalName(name);
  UniqueFd fd(::openat(folder, journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600));
  if (!fd.valid() && errno == EEXIST) {
    fd.Reset(OpenReusable(folder, journal, target_info));
    // Not ours to reuse: where the folder lets it go, it goes, and a journal of our own is made.
    if (!fd.valid() && !keep_name && ::unlinkat(folder, journal.c_str(), 0) == 0) {
      fd.Reset(::openat(folder, journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600));
    } else if (!fd.valid()) {
      errno = EEXIST;
    }
  }
  if (!fd.valid()) {
    RaiseWriteError(errno, "make the journal '" + journal + "' beside", target, kNothingWritten);
  }
  RollbackJournal made(folder, std::move(journal), target, std::move(fd), keep_name);
  try {
    // Until it is the target's, only this process's user may read it; it never grants more than
    // the target does, so the bytes it holds stay as private as they were.
    if (!KeepOwnerAndMode(made.fd_.get(), target_info, target, 0666) &&
        ::fchown(made.fd_.get(), static_cast<uid_t>(-1), target_info.st_gid) != 0 &&
        errno != EPERM) {
      RaiseWriteError(errno, "keep the group of the journal of", target);
    }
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

bool RestoreFromJournal(int folder, const std::string& name, const std::string& target) {
  constexpr std::string_view kTorn =
      "; it may be partly written until it is put back from its journal at its next open";
  const std::string journal = JournalName(name);
  const Found found = Look(folder, journal, target);
  if (!found.there) return false;
  const UniqueFd file(::openat(folder, name.c_str(), O_RDWR | kOpenFlags));
  if (!file.valid() && errno != ENOENT) RaiseWriteError(errno, "put back", target, kTorn);
  struct stat info;
  if (file.valid() && ::fstat(file.get(), &info) != 0) {
    RaiseWriteError(errno, "put back", target, kTorn);
  }
  if (!file.valid() || !S_ISREG(info.st_mode) || !Applies(found, info)) {
    // Torn, stale or another file's: never applied, and cleared out of the way where it may be.
    try {
      DiscardJournal(folder, journal, -1, false, target);
    } catch (const runtime::RaisedError&) {
      // Another user's file, say: it is still never applied.
    }
    return false;
  }
  try {
    OverwriteFile(file.get(), found.content->old_bytes, target);
  } catch (runtime::RaisedError& error) {
    error.Description += kTorn;
    throw;
  }
  DiscardJournal(folder, journal, -1, false, target);
  return true;
}

std::optional<std::string> JournaledBytes(int folder, const std::string& name,
                                          const struct stat& file, const std::string& target) {
  Found found = Look(folder, JournalName(name), target);
  if (!found.there || !Applies(found, file)) return std::nullopt;
  return std::move(found.content->old_bytes);
}

}  // namespace vantry::xml
