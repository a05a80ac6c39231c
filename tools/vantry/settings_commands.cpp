// vantry get, set, unset and list over the component's members.
#include "tools/vantry/settings_commands.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tools/common/com_client.h"
#include "tools/vantry/late_bound.h"

namespace vantry::tools {
namespace {

// The status of a missing file opened without creating it (error 53 under the control facility).
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x800A0035);
// The component's statuses for a file it may not read (error 70) or otherwise cannot reach (75).
constexpr HRESULT kPermissionDenied = static_cast<HRESULT>(0x800A0046);
constexpr HRESULT kPathFileAccess = static_cast<HRESULT>(0x800A004B);

std::vector<Variant> Texts(const std::vector<std::string>& texts) {
  std::vector<Variant> args;
  for (const std::string& text : texts) args.push_back(Variant::Text(text));
  return args;
}

// Why `file` cannot be reached (a folder on its way that may not be searched, a loop of links);
// nullopt when it is there or plainly missing (no such file, or a path through a file that is no
// folder: what "missing" means here).
std::optional<std::error_code> Unreachable(const std::string& file) {
  std::error_code failed;
  const std::filesystem::path path(std::u8string(file.begin(), file.end()));
  // `none` is what an error other than "no such file" (which gives `not_found`) leaves.
  if (std::filesystem::status(path, failed).type() != std::filesystem::file_type::none) {
    return std::nullopt;
  }
  return failed;
}

// An instance opened on `file`, or nullopt when `file` is missing and `create` is false. A
// failure's description gets the file's name when it lacks it, so a reason says which file.
std::optional<LateBoundObject> OpenStore(const std::string& file, bool create) {
  LateBoundObject store(kStoreProgId);
  try {
    std::vector<Variant> args = Texts({file});
    args.push_back(Variant::Bool(create));
    store.Call("OpenXMLFile", std::move(args));
    return store;
  } catch (const ComError& error) {
    if (!create && error.status() == kFileNotFound) {
      // A file that may be there but cannot be reached is no missing file: its keys are unknown.
      const std::optional<std::error_code> cause = Unreachable(file);
      if (!cause) return std::nullopt;
      const bool denied =
          *cause == std::errc::permission_denied || *cause == std::errc::operation_not_permitted;
      throw ComError(denied ? kPermissionDenied : kPathFileAccess, error.source(),
                     std::string(denied ? "Permission denied" : "Path/File access error") +
                         ": cannot reach '" + file + "' (" + cause->message() + ")");
    }
    if (error.description().find(file) != std::string::npos) throw;
    throw ComError(
        error.status(), error.source(),
        error.description() + (error.description().empty() ? "" : " ") + "(" + file + ")");
  }
}

// What identifies one version of a file: a save replaces the file, so a file another writer
// saved to has another inode, and one changed in place another size or time.
struct Version {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;

  bool operator==(const Version& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<Version> VersionOf(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return Version{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// Removes the file that opening `file` created, when it is still that version: no other writer
// has saved to it. It is first renamed aside, so a writer that replaces it meanwhile is never
// removed: such a file is put back.
void RemoveCreated(const std::string& file, const Version& created) {
  if (VersionOf(file) != created) return;
  const std::string aside = file + ".vantry-refused";
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) return;
  if (VersionOf(aside) == created) {
    ::unlink(aside.c_str());
  } else {
    ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
  }
}

}  // namespace

std::optional<std::string> GetValue(const std::string& file, const std::string& app,
                                    const std::string& section, const std::string& key) {
  std::optional<LateBoundObject> store = OpenStore(file, /*create=*/false);
  if (!store) return std::nullopt;
  Variant present = store->Call("HasSetting", Texts({app, section, key}));
  if (present.get()->vt != VT_BOOL || present.get()->boolVal == VARIANT_FALSE) return std::nullopt;
  return store->Call("GetSetting", Texts({app, section, key})).AsText();
}

void SetValue(const std::string& file, const std::string& app, const std::string& section,
              const std::string& key, const std::string& value) {
  // A refused set leaves no file where there was none: the component's open creates it at once.
  struct stat before;
  const bool was_missing = ::lstat(file.c_str(), &before) != 0 && errno == ENOENT;
  std::optional<LateBoundObject> store = OpenStore(file, /*create=*/true);
  const std::optional<Version> created = was_missing ? VersionOf(file) : std::nullopt;
  try {
    store->Call("SetSetting", Texts({app, section, key, value}));
  } catch (const ComError&) {
    if (created) RemoveCreated(file, *created);
    throw;
  }
}

bool UnsetValue(const std::string& file, const std::vector<std::string>& names) {
  std::optional<LateBoundObject> store = OpenStore(file, /*create=*/false);
  if (!store) return false;
  Variant removed = store->Call("DeleteSetting", Texts(names));
  return removed.get()->vt == VT_BOOL && removed.get()->boolVal != VARIANT_FALSE;
}

std::vector<std::pair<std::string, std::string>> ListSettings(
    const std::string& file, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::optional<LateBoundObject> store = OpenStore(file, /*create=*/false);
  if (!store) return entries;
  if (names.size() == 2) return store->Call("GetAllSettings", Texts(names)).AsPairs();
  Variant listed = store->Call(names.empty() ? "GetApplications" : "GetSections", Texts(names));
  for (std::string& name : listed.AsTexts()) entries.emplace_back(std::move(name), std::string());
  return entries;
}

}  // namespace vantry::tools
