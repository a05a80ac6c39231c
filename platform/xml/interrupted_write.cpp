// Finishing interrupted in-place saves, for the file the caller names.
#include "platform/xml/interrupted_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/runtime/raised_error.h"
#include "platform/xml/rollback_journal.h"
#include "platform/xml/save_target.h"
#include "platform/xml/unique_fd.h"

namespace vantry::xml {
namespace {

// Where the journal of the file `path` names lies: the folder of its final target, open, and the
// target's name and path. Nothing where the path leads nowhere a save could write.
struct Place {
  UniqueFd folder;
  std::string name;
  std::string target;
};

std::optional<Place> PlaceOf(const std::string& path) {
  Place place;
  try {
    place.target = FinalTarget(path.c_str());
  } catch (const runtime::RaisedError&) {
    return std::nullopt;  // a link that is not followed: no save writes there either
  }
  place.folder.Reset(::open(FolderOf(place.target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place.folder.valid()) return std::nullopt;
  place.name = NameOf(place.target);
  return place;
}

}  // namespace

bool HasInterruptedWrite(const std::string& path) {
  const std::optional<Place> place = PlaceOf(path);
  struct stat info;
  return place &&
         ::fstatat(place->folder.get(), JournalName(place->name).c_str(), &info,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && info.st_size > 0;
}

bool RecoverInterruptedWrite(const std::string& path) {
  const std::optional<Place> place = PlaceOf(path);
  return place && RestoreFromJournal(place->folder.get(), place->name, place->target);
}

std::optional<std::string> ContentBeforeInterruptedWrite(const std::string& path,
                                                         const struct stat& file) {
  const std::optional<Place> place = PlaceOf(path);
  if (!place) return std::nullopt;
  return JournaledBytes(place->folder.get(), place->name, file, place->target);
}

}  // namespace vantry::xml
