// The rollback journal of an in-place save: a durable copy of the file's old bytes kept beside it
// while the file itself is overwritten, so a crash or kill in the middle can be undone. Its form,
// writing and discarding it, and putting a file back from it. Part of platform/xml (the atomic
// save); no state, thread-safe; every call that changes a file is made under the file's lock.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/xml/journal_format.h"
#include "platform/xml/save_names.h"
#include "platform/xml/unique_fd.h"

namespace vantry::xml {

// The journal of one in-place save, written and flushed before the target is touched, then
// discarded once the target's new bytes are flushed. Not copyable; discards nothing by itself.
class RollbackJournal {
 public:
  // Writes the journal of the target `name` in the folder `folder` (a descriptor of it): created
  // 0600, or an empty one left there reused (where `keep_name`, since the folder keeps every name
  // made in it, a journal is made once and reused for ever), given the target's owner, group and
  // read and write bits where the process may (or else its group where it may), holding
  // `old_bytes` of the file `target_info`, flushed with its folder. Raises naming `target` and
  // saying nothing was written (disk full, permission denied, another user's file in the way);
  // a journal it began is then discarded.
  static RollbackJournal Write(int folder, const std::string& name, const struct stat& target_info,
                               std::string_view old_bytes, const std::string& target,
                               bool keep_name);

  // Makes the journal durably inapplicable: removed and the folder flushed, or where the name is
  // kept, cut to nothing and flushed. Raises naming the target on failure: the journal may then
  // still put the old bytes back at the next open.
  void Discard();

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

// Puts the target `name` of the folder `folder` back from its journal when there is one whose
// header names that very file (device and inode) and that a user who may write the file wrote
// (root, the file's owner, this process's user, a member of a group the file lets write, anyone
// when others may write it): its bytes are written over the file, the file cut to their length
// and flushed, then the journal discarded. A torn, stale or foreign journal is never applied,
// and is removed where it may be. Returns whether bytes were put back. Raises naming `target`
// when a journal is there that this process cannot read (the file may be partly written, and
// the journal alone can tell), or when putting the bytes back or discarding fails.
bool RestoreFromJournal(int folder, const std::string& name, const std::string& target);

// The old bytes an applicable journal (as above) holds for the file `file`, the target `name`
// of `folder`, without changing anything; nothing when there is none. Raises as above when a
// journal is there that this process cannot read.
std::optional<std::string> JournaledBytes(int folder, const std::string& name,
                                          const struct stat& file, const std::string& target);

}  // namespace vantry::xml
