// vantry get, set, unset and list over the component's members.
#include "tools/vantry/settings_commands.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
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

// A folder of this process's own that only its owner may enter, made in the first of the
// temporary folder ($TMPDIR), /tmp and the folder of `file` that lets it be made (a hidden one
// there); removed with all it holds when this object goes. Raises naming where it last tried.
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::string& file) {
    const char* base = std::getenv("TMPDIR");
    const std::size_t slash = file.rfind('/');
    const std::string beside = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    std::vector<std::string> tried;
    if (base != nullptr && *base != '\0') tried.push_back(std::string(base) + "/vantry-check.");
    tried.push_back("/tmp/vantry-check.");
    tried.push_back((beside.ends_with('/') ? beside : beside + "/") + ".vantry-check.");
    int cause = 0;
    for (std::string& path : tried) {
      path += "XXXXXX";
      if (::mkdtemp(path.data()) != nullptr) {
        path_ = path;
        return;
      }
      cause = errno;
    }
    throw ComError(kPathFileAccess, "vantry",
                   "Path/File access error: cannot make a folder in '" +
                       tried.back().substr(0, tried.back().rfind('/')) +
                       "' (nor in the temporary folders) to check the value in (" +
                       std::strerror(cause) + ")");
  }
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// An instance on an empty file of its own in a private folder, with AutoSave off: it answers as
// a missing file holds no keys, and it judges names and values as the component does, while
// nothing it does is saved where another process could see it.
class EmptyStore {
 public:
  // `file`: the settings file the check is for, beside which the folder is made where no
  // temporary folder lets it be.
  explicit EmptyStore(const std::string& file) : folder_(file) {
    std::vector<Variant> open = Texts({folder_.File("check.xml")});
    open.push_back(Variant::Bool(true));
    store_.Call("OpenXMLFile", std::move(open));
    store_.Put("AutoSave", Variant::Bool(false));
  }

  LateBoundObject& store() { return store_; }

 private:
  PrivateFolder folder_;  // removed after the instance has ended
  LateBoundObject store_{kStoreProgId};
};

// The instance a reading command asks: one opened on `file`, or where `file` is missing, an empty
// one that still refuses the names the component refuses (a missing file holds no keys, but a
// name that can never be a key is an error either way).
class ReadingStore {
 public:
  explicit ReadingStore(const std::string& file) : opened_(OpenStore(file, /*create=*/false)) {
    if (!opened_) empty_.emplace(file);
  }

  LateBoundObject& operator*() { return opened_ ? *opened_ : empty_->store(); }
  LateBoundObject* operator->() { return &**this; }

 private:
  std::optional<LateBoundObject> opened_;
  std::optional<EmptyStore> empty_;
};

}  // namespace

std::optional<std::string> GetValue(const std::string& file, const std::string& app,
                                    const std::string& section, const std::string& key) {
  ReadingStore store(file);
  Variant present = store->Call("HasSetting", Texts({app, section, key}));
  if (present.get()->vt != VT_BOOL || present.get()->boolVal == VARIANT_FALSE) return std::nullopt;
  return store->Call("GetSetting", Texts({app, section, key})).AsText();
}

void SetValue(const std::string& file, const std::string& app, const std::string& section,
              const std::string& key, const std::string& value) {
  // The component's open creates a missing file at once, where other writers may save to it: a
  // set it would refuse must create nothing, so it is judged before the file is opened. A file
  // that is there is opened without being changed, and a refused set leaves it as it was.
  struct stat info;
  if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) {
    EmptyStore(file).store().Call("SetSetting", Texts({app, section, key, value}));
  }
  std::optional<LateBoundObject> store = OpenStore(file, /*create=*/true);
  store->Call("SetSetting", Texts({app, section, key, value}));
}

bool UnsetValue(const std::string& file, const std::vector<std::string>& names) {
  ReadingStore store(file);
  Variant removed = store->Call("DeleteSetting", Texts(names));
  return removed.get()->vt == VT_BOOL && removed.get()->boolVal != VARIANT_FALSE;
}

std::vector<std::pair<std::string, std::string>> ListSettings(
    const std::string& file, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> entries;
  ReadingStore store(file);
  if (names.size() == 2) return store->Call("GetAllSettings", Texts(names)).AsPairs();
  Variant listed = store->Call(names.empty() ? "GetApplications" : "GetSections", Texts(names));
  for (std::string& name : listed.AsTexts()) entries.emplace_back(std::move(name), std::string());
  return entries;
}

}  // namespace vantry::tools
