// Finishing interrupted in-place saves, for the file the caller holds open.
#include "platform/fs/interrupted_write_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <string_view>

#include "platform/fs/content_digest.h"
#include "platform/fs/errors.h"
#include "platform/fs/rollback_journal_posix.h"
#include "platform/fs/save_target_posix.h"
#include "platform/fs/unique_fd_posix.h"
#include "platform/fs/write_mark_posix.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::fs {
namespace {

using Kind = FoundJournal::Kind;

// What the file and its journal say: the mark, the folder the journal is looked for in, its
// name and path (for messages), and what lies there.
struct Examined {
  FoundMark mark;
  UniqueFd folder;
  std::string journal;
  std::string shown;
  FoundJournal found;
  bool unreachable = false;  // marked, and the journal's folder is not reached from here
  bool whole = false;        // marked, its journal not whole, and the file holds a marked content
};

[[noreturn]] void Refuse(const std::string& target, const std::string& journal,
                         std::string_view why,
                         std::int32_t number = runtime::kPathFileAccessError) {
  throw runtime::RaisedError(
      number, std::string(kErrorSource),
      std::string(runtime::StandardErrorText(number)) + ": an in-place save of '" + target +
          "' was interrupted, and its journal " + std::string(why) +
          "; the file may be partly written, so it is neither read nor saved until it is put "
          "back from its journal '" +
          journal + "' (open the file through the name beside which that journal lies)");
}

std::string WhyNot(const FoundJournal& found) {
  switch (found.kind) {
    case Kind::kNothing:
      return "is missing";
    case Kind::kNotOurs:
      return "is not a journal of this file";
    case Kind::kUnreadable:
      return "cannot be read by this user (it is user " + std::to_string(found.owner) +
             "'s, of group " + std::to_string(found.group) +
             "; that user, a member of that group or root puts the file back by opening it)";
    case Kind::kBroken:
      return "is not whole";
    case Kind::kWhole:
    case Kind::kSettled:
      break;
  }
  return "is whole";
}

// The folder the mark `mark` names, open: at the path it names, or, where that folder was moved
// or is reached by another path here, the folder of the name `path` opened the file by, when
// that is the very folder (device and inode); not open when neither is.
UniqueFd OpenMarkedFolder(const WriteMark& mark, const std::string& path) {
  std::string beside;
  try {
    beside = FolderOf(FinalTarget(path));
  } catch (const runtime::RaisedError&) {
    // a link that is not followed: only the marked path is looked at
  }
  for (const std::string* folder_path :
       {&mark.folder_path, static_cast<const std::string*>(&beside)}) {
    if (folder_path->empty()) continue;
    UniqueFd folder(::open(folder_path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (folder.valid() && ::fstat(folder.get(), &info) == 0 &&
        static_cast<std::uint64_t>(info.st_dev) == mark.folder_device &&
        static_cast<std::uint64_t>(info.st_ino) == mark.folder_inode) {
      return folder;
    }
  }
  return UniqueFd();
}

// Whether the file open as `fd` holds, whole, the content before or after the write the mark
// `mark` records (its length and digest): then it is no torn file, whatever became of its
// journal. Reads the file a piece at a time, only when its length is one of them.
bool HoldsMarkedContent(int fd, const WriteMark& mark) {
  struct stat info;
  if (!mark.has_contents || ::fstat(fd, &info) != 0) return false;
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length != mark.before.length && length != mark.after.length) return false;
  ContentDigest sum(length);
  std::string piece(64 * 1024, '\0');
  for (std::uint64_t at = 0; at < length;) {
    const ssize_t got = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    sum.Add(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    at += static_cast<std::uint64_t>(got);
  }
  char more;
  if (::pread(fd, &more, 1, static_cast<off_t>(length)) != 0) return false;  // grown meanwhile
  const std::uint64_t digest = sum.Value();
  return (length == mark.before.length && digest == mark.before.digest) ||
         (length == mark.after.length && digest == mark.after.digest);
}

// Examines the file open as `fd` (`file`), named `path`. Refuses a marked file whose mark cannot
// be read.
Examined Examine(const std::string& path, int fd, const struct stat& file) {
  Examined examined;
  examined.mark = ReadWriteMark(fd);
  const WriteMark& mark = examined.mark.mark;
  switch (examined.mark.kind) {
    case FoundMark::Kind::kGarbled:
      Refuse(path, "(unknown)",
             "cannot be found: the mark on the file that names it is unreadable");
    case FoundMark::Kind::kMarked: {
      examined.shown = mark.folder_path + "/" + mark.journal_name;
      examined.journal = mark.journal_name;
      examined.folder = OpenMarkedFolder(mark, path);
      examined.unreachable = !examined.folder.valid();
      if (!examined.unreachable) {
        examined.found = FindJournal(examined.folder.get(), examined.journal, file);
      }
      examined.whole = examined.found.kind != Kind::kWhole && HoldsMarkedContent(fd, mark);
      return examined;
    }
    case FoundMark::Kind::kNone:
    case FoundMark::Kind::kUnsupported: {
      std::string target;
      try {
        target = FinalTarget(path);
      } catch (const runtime::RaisedError&) {
        return examined;  // a link that is not followed: no save writes there either
      }
      examined.journal = JournalName(NameOf(target));
      examined.shown = FolderOf(target) + "/" + examined.journal;
      examined.folder.Reset(::open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!examined.folder.valid()) return examined;
      break;
    }
  }
  examined.found = FindJournal(examined.folder.get(), examined.journal, file);
  return examined;
}

bool Marked(const Examined& examined) { return examined.mark.kind == FoundMark::Kind::kMarked; }

// Whether the journal found is to be applied: the file names it by its mark, or, where no file
// can carry a mark, it is a whole journal of this very file.
bool Applies(const Examined& examined, const std::string& path) {
  if (Marked(examined)) {
    if (examined.found.kind == Kind::kWhole) return true;
    // A Windows opener put the file back from this journal and left its record: it is whole.
    if (examined.found.kind == Kind::kSettled) return false;
    if (examined.whole) return false;
    if (examined.unreachable) {
      Refuse(path, examined.shown,
             "cannot be reached from here (its folder is neither at that path in this process's "
             "view of the file system nor beside this name)");
    }
    Refuse(path, examined.shown, WhyNot(examined.found),
           examined.found.kind == Kind::kUnreadable ? runtime::kPermissionDenied
                                                    : runtime::kPathFileAccessError);
  }
  // A save of the Windows build (under Wine) sets no mark, so a whole journal it wrote for
  // this very file is applied as its own opener applies it. A whole journal of a Linux save
  // beside a file without the mark is stale: a Linux save clears the mark before it discards
  // the journal.
  if (examined.mark.kind == FoundMark::Kind::kNone) {
    return examined.found.kind == Kind::kWhole && examined.found.device == kUnknownDevice;
  }
  if (examined.found.kind == Kind::kUnreadable) {
    RaiseWriteError(EACCES, "read the journal '" + examined.shown + "' kept beside", path,
                    "; an in-place save of the file was interrupted, and until a user who may "
                    "read the journal opens the file it may be partly written");
  }
  return examined.found.kind == Kind::kWhole;
}

bool Stat(int fd, struct stat* file) { return ::fstat(fd, file) == 0 && S_ISREG(file->st_mode); }

}  // namespace

bool HasInterruptedWrite(const std::string& path, int fd) {
  struct stat file;
  if (!Stat(fd, &file)) return false;
  try {
    const Examined examined = Examine(path, fd, file);
    return Marked(examined) || examined.found.kind == Kind::kWhole ||
           examined.found.kind == Kind::kBroken ||
           (examined.found.kind == Kind::kUnreadable &&
            examined.mark.kind == FoundMark::Kind::kUnsupported);
  } catch (const runtime::RaisedError&) {
    return true;  // a mark that cannot be settled: the settling says why
  }
}

bool RecoverInterruptedWrite(const std::string& path, int fd) {
  constexpr std::string_view kTorn =
      "; it may be partly written until it is put back from its journal at its next open";
  struct stat file;
  if (!Stat(fd, &file)) return false;
  const Examined examined = Examine(path, fd, file);
  const bool applies = Applies(examined, path);
  if (examined.whole) {
    // The file is whole: the mark came with a copy of the file, or outlived its journal. The
    // journal it names is left alone, as it may be another file's.
    ClearWriteMark(fd, path);
    return false;
  }
  if (applies) {
    try {
      PutBackFromJournal(examined.found, fd, path);
      if (Marked(examined)) ClearWriteMark(fd, path);
    } catch (runtime::RaisedError& error) {
      error.Description += kTorn;
      throw;
    }
  }
  // A settled record goes, as a journal does, after the mark: until then it shows the file whole.
  if (Marked(examined) && examined.found.kind == Kind::kSettled) ClearWriteMark(fd, path);
  if (examined.found.kind == Kind::kWhole || examined.found.kind == Kind::kBroken ||
      examined.found.kind == Kind::kSettled) {
    try {
      DiscardJournal(examined.folder.get(), examined.journal, -1, false, path);
    } catch (const runtime::RaisedError&) {
      // Not applied again: the file carries no mark now, or the journal was never this file's.
      if (applies && !Marked(examined)) throw;
    }
  }
  return applies;
}

std::optional<std::string> ContentBeforeInterruptedWrite(const std::string& path, int fd) {
  struct stat file;
  if (!Stat(fd, &file)) return std::nullopt;
  const Examined examined = Examine(path, fd, file);
  if (!Applies(examined, path)) return std::nullopt;
  return ReadJournaled(examined.found, path);
}

}  // namespace vantry::fs
