// The rollback journal of an in-place save: a durable copy of the file's old bytes kept beside it
// while the file itself is overwritten, so a crash or kill in the middle can be undone. Its form,
// writing and discarding it, and putting a file back from it. Part of platform/fs (Linux builds;
// the atomic save); no state, thread-safe; every call that changes a file is made under the file's
// lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs/journal_format.h"
#include "platform/fs/save_names.h"
#include "platform/fs/unique_fd_posix.h"

namespace vantry::fs {

// The journal of one in-place save, written and flushed before the target is touched, then
// discarded once the target's new bytes are flushed. Not copyable; discards nothing by itself.
class RollbackJournal {
 public:
  // Writes the journal of the target `name` in the folder `folder` (a descriptor of it): created
  // 0600, or an empty one left there reused (where `keep_name`, since the folder keeps every name
  // made in it, a journal is made once and reused for ever), given the target's owner, group and
  // read and write bits where the process may (or else its group where it may), holding
  // `old_bytes` of the file `target_info`, flushed with its folder. Raises naming `target` and
  // saying nothing was written (disk full, permission denied, another user's journal in the way);
  // a journal it began is then discarded. Anything at the journal's name that is not one of our
  // journals (a link, folder, pipe, or a file without the journal mark that holds bytes) is never
  // touched: the error names it, so its owner can move it away. Where the name is held by
  // anything of a user who may not write the target (a file or link planted in a shared folder),
  // or by another writer's journal that this user may neither reuse nor remove (a stale one in a
  // sticky or append-only folder; call only once the target's interrupted save is settled, so
  // none applies), the journal is `JournalName(name)` + ".1" (or ".2", ".3", the first not so
  // held): only the mark on the target names such a journal, so the caller must not write the
  // target unmarked. A name that changes between the look and the creation is judged again.
  static RollbackJournal Write(int folder, const std::string& name, const struct stat& target_info,
                               std::string_view old_bytes, const std::string& target,
                               bool keep_name);

  // Makes the journal durably inapplicable: removed and the folder flushed, or where the name is
  // kept, cut to nothing and flushed. Raises naming the target on failure: the journal may then
  // still put the old bytes back at the next open.
  void Discard();

  // The journal's name in its folder.
  const std::string& name() const { return name_; }

 private:
  RollbackJournal(int folder, std::string name, std::string target, UniqueFd fd, bool keep_name)
      : folder_(folder),
        name_(std::move(name)),
        target_(std::move(target)),
        fd_(std::move(fd)),
        keep_name_(keep_name) {}

  int folder_;  // borrowed from the caller, who keeps it open while this lives
  std::string name_;
  std::string target_;
  UniqueFd fd_;
  bool keep_name_;
};

// What lies under a journal's name, for the file it would put back.
struct FoundJournal {
  enum class Kind {
    kNothing,     // no entry, or an empty regular file
    kNotOurs,     // a link, folder, pipe or device; a file without the journal mark; or a file
                  // of a user who may not write the file, which is never a journal of it
    kUnreadable,  // a journal's name this process may not open for reading
    kBroken,      // begins with the journal mark, but torn, too long or of another file
    kWhole,       // a whole journal of this very file
    kSettled,     // a whole settled record of this very file (journal_format.h)
  };
  Kind kind = Kind::kNothing;
  UniqueFd fd;               // kWhole: open for reading
  std::uint64_t length = 0;  // kWhole: how many old bytes it holds
  std::uint32_t owner = 0;   // any kind but kNothing: the entry's owner and group
  std::uint32_t group = 0;
  std::uint64_t device = 0;  // kWhole: the device its header names (kUnknownDevice: written by
                             // the Windows build, which sets no mark on the file)
};

// Looks at `journal` in the folder `folder` for the file `file` (as opened): never through a
// link, its owner and type checked before it is read, its header checked before its body, and
// the body checked a bounded piece at a time, so a huge or sparse planted file costs nothing.
// A length over kMaxFileBytes is never whole. Raises nothing.
FoundJournal FindJournal(int folder, const std::string& journal, const struct stat& file);

// Writes the old bytes of the whole journal `found` over the file open for writing as `fd`,
// a piece at a time, cuts the file to their length and flushes it. Raises naming `target`.
void PutBackFromJournal(const FoundJournal& found, int fd, const std::string& target);

// The old bytes of the whole journal `found`. Raises naming `target` when it cannot be read.
std::string ReadJournaled(const FoundJournal& found, const std::string& target);

// Discards `journal` of `folder`, open as `fd` for writing (or not open, -1): removed and the
// folder flushed, or, where `keep_name` or the folder refuses to remove it, cut to nothing and
// flushed; a name that is gone already is discarded. Call only for a journal of ours (kBroken,
// kWhole, or one this process wrote). Raises naming `target` on failure.
void DiscardJournal(int folder, const std::string& journal, int fd, bool keep_name,
                    const std::string& target);

}  // namespace vantry::fs
