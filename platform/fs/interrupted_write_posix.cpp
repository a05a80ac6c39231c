// Finishing interrupted in-place saves, for the file the caller holds open.
#include "platform/fs/interrupted_write_posix.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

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

std::string_view WhyNot(Kind kind) {
  switch (kind) {
    case Kind::kNothing:
      return "is missing";
    case Kind::kNotOurs:
      return "is not a journal of this file";
    case Kind::kUnreadable:
      return "cannot be read by this user";
    case Kind::kBroken:
      return "is not whole";
    case Kind::kWhole:
    case Kind::kSettled:
      break;
  }
  return "is whole";
}

// Examines the file open as `fd` (`file`), named `path`. Refuses a marked file whose mark cannot
// be read or whose journal's folder cannot be reached from here.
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
      examined.folder.Reset(::open(mark.folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat folder;
      if (!examined.folder.valid() || ::fstat(examined.folder.get(), &folder) != 0 ||
          static_cast<std::uint64_t>(folder.st_dev) != mark.folder_device ||
          static_cast<std::uint64_t>(folder.st_ino) != mark.folder_inode) {
        Refuse(path, examined.shown,
               "cannot be reached from here (its folder is not at that path in this process's "
               "view of the file system)");
      }
      break;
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
    // A Windows opener put the file back from this journal and left its record: it is whole.
    if (examined.found.kind == Kind::kSettled) return false;
    if (examined.found.kind != Kind::kWhole) {
      Refuse(path, examined.shown, WhyNot(examined.found.kind),
             examined.found.kind == Kind::kUnreadable ? runtime::kPermissionDenied
                                                      : runtime::kPathFileAccessError);
    }
    return true;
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
