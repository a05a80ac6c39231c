// Recording a save case, and judging its crash states through the store.
#include "tests/crash_states/crash_check.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"
#include "tests/crash_states/call_log.h"
#include "tests/crash_states/call_log_format.h"
#include "tests/crash_states/crash_model.h"
#include "tests/reliability/child_process.h"
#include "tests/reliability/mounts.h"
#include "tests/testing/temp_dir.h"

namespace vantry::crash_states {
namespace {

constexpr std::size_t kFailuresKept = 4;

std::vector<InitialFile> ScanFolder(const std::filesystem::path& folder) {
  std::vector<InitialFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat info;
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      throw std::runtime_error("not a regular file: " + entry.path().string());
    }
    files.push_back({entry.path().filename().string(),
                     std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino),
                     testing::ReadFile(entry.path().string())});
  }
  return files;
}

// The device and inode of a model file ("device:inode#n").
std::string IdentityOf(const std::string& file) { return file.substr(0, file.find('#')); }

// Whether `real` (a scan of the folder) is `view`, name for name, file for file, byte for byte.
bool Matches(const std::vector<InitialFile>& real, const FolderState& view) {
  if (real.size() != view.size()) return false;
  for (const InitialFile& file : real) {
    const auto found = view.find(file.name);
    if (found == view.end() || IdentityOf(found->second.file) != file.file ||
        found->second.content != file.content) {
      return false;
    }
  }
  return true;
}

// The recorded folder made to hold one state after another. The files the run left keep their
// identity (device and inode) in every state, since a load may check it (an in-place save's
// journal names the file it belongs to): each is kept under a second name outside the folder
// and linked back where a state holds it; one that cannot be linked (a file bound onto its name)
// never leaves its name. Files the run removed are made anew.
class StateFolder {
 public:
  // Gives the file `path` exactly the user and trusted extended attributes `attributes`.
  static void SetAttributes(const std::filesystem::path& path, const Attributes& attributes) {
    std::string names(64 * 1024, '\0');
    const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
    if (size < 0) throw std::runtime_error("cannot list the attributes of " + path.string());
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
      const std::string name = names.c_str() + at;
      if ((name.starts_with("user.") || name.starts_with("trusted.")) &&
          !attributes.contains(name) && ::lremovexattr(path.c_str(), name.c_str()) != 0) {
        throw std::runtime_error("cannot remove the attribute " + name + " of " + path.string());
      }
    }
    for (const auto& [name, value] : attributes) {
      if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        throw std::runtime_error("cannot set the attribute " + name + " of " + path.string());
      }
    }
  }

  StateFolder(std::filesystem::path folder, const std::filesystem::path& keep,
              const FolderState& left)
      : folder_(std::move(folder)) {
    std::filesystem::create_directory(keep);
    for (const auto& [name, file] : left) {
      identities_[file.file] = IdentityOf(file.file);
      const std::filesystem::path second = keep / std::to_string(identities_.size());
      if (::link((folder_ / name).c_str(), second.c_str()) == 0) links_[file.file] = second;
    }
  }

  // Makes the folder hold `state`, name for name and byte for byte.
  void Make(const FolderState& state) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const auto wanted = state.find(entry.path().filename().string());
      struct stat info;
      if (wanted != state.end() && ::lstat(entry.path().c_str(), &info) == 0 &&
          identities_.contains(wanted->second.file) &&
          identities_.at(wanted->second.file) ==
              std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)) {
        continue;  // the very file: its bytes are written below
      }
      if (::unlink(entry.path().c_str()) != 0) {
        throw std::runtime_error("cannot remove " + entry.path().string() + " to make a state");
      }
    }
    for (const auto& [name, file] : state) {
      const std::filesystem::path path = folder_ / name;
      struct stat info;
      const auto link = links_.find(file.file);
      if (::lstat(path.c_str(), &info) != 0 && link != links_.end() &&
          ::link(link->second.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot link " + path.string() + " to make a state");
      }
      testing::WriteFile(path.string(), file.content);  // into the file that is there, if any
      SetAttributes(path, file.attributes);
    }
  }

 private:
  std::filesystem::path folder_;
  std::map<std::string, std::string> identities_;       // file left by the run: its identity
  std::map<std::string, std::filesystem::path> links_;  // its second name, where it has one
};

// Runs the saver on `folder` under the recorder, which writes its log to `log`.
void RecordSaves(const SaveCase& save_case, const std::string& folder, const std::string& log,
                 const std::string& drop_flush) {
  const reliability::ChildExit exit = reliability::RunInChild([&]() -> int {
    std::string preload = VANTRY_CRASH_RECORDER;
#ifdef VANTRY_CRASH_PRELOAD_FIRST
    // A sanitizer's runtime must come first among the libraries, before the recorder.
    preload = std::string(VANTRY_CRASH_PRELOAD_FIRST) + ":" + preload;
#endif
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv(VANTRY_CRASH_FOLDER_ENV, folder.c_str(), 1);
    ::setenv(VANTRY_CRASH_LOG_ENV, log.c_str(), 1);
    if (!drop_flush.empty()) ::setenv(VANTRY_CRASH_DROP_ENV, drop_flush.c_str(), 1);
    ::execl(VANTRY_CRASH_SAVER, VANTRY_CRASH_SAVER, save_case.name.c_str(), folder.c_str(),
            static_cast<char*>(nullptr));
    return 127;
  });
  if (!exit.exited || exit.exit_code != 0) {
    throw std::runtime_error("the saver failed: " + exit.Describe());
  }
}

std::optional<Settings> LoadSettings(const std::string& path, bool create) {
  try {
    cVantry store;
    store.OpenXMLFile(path, create);
    Settings settings;
    for (const std::string& app : store.GetApplications()) {
      for (const std::string& section : store.GetSections(app)) {
        for (const auto& [key, value] : store.GetAllSettings(app, section)) {
          settings[app + "/" + section + "/" + key] = value;
        }
      }
    }
    return settings;
  } catch (const runtime::RaisedError&) {
    return std::nullopt;
  }
}

std::string DescribeState(const FolderState& state) {
  std::ostringstream text;
  text << "{";
  for (const auto& [name, file] : state) {
    text << " " << name << ": " << file.content.size() << " B";
    if (!file.attributes.empty()) text << " (marked)";
  }
  text << " }";
  return text.str();
}

// The verdict on every state of `crash`, given the documents of the saves (before the first,
// then after each) and what each state loaded as.
CheckResult Judge(const CrashStates& crash, const std::vector<Call>& calls,
                  const std::vector<Settings>& documents,
                  const std::vector<std::optional<Settings>>& loaded) {
  CheckResult result;
  result.calls = calls.size();
  result.points = crash.points.size();
  result.states = crash.states.size();
  result.final_document = documents.back();
  std::vector<bool> failed(crash.states.size(), false);
  for (const CrashStates::Point& point : crash.points) {
    const std::size_t saved = point.acknowledged;
    for (const std::size_t state : point.states) {
      const std::optional<Settings>& found = loaded[state];
      // The save running at this point may have taken effect or not; the earlier ones have.
      const bool allowed =
          found && (*found == documents[saved] ||
                    (saved + 1 < documents.size() && *found == documents[saved + 1]));
      if (allowed || failed[state]) continue;
      failed[state] = true;
      bool older = false;
      for (std::size_t i = 0; found && i < saved; ++i) older = older || *found == documents[i];
      ++(older ? result.lost : result.torn);
      if (found && !older) ++result.torn_loading;
      if (result.failures.size() < kFailuresKept) {
        std::ostringstream text;
        text << "before call " << point.before_call << " ("
             << (point.before_call < calls.size() ? Describe(calls[point.before_call]) : "end")
             << "), " << saved << " saves returned: " << DescribeState(crash.states[state])
             << (older   ? " loads as a document from before the last save that returned"
                 : found ? " loads as neither document"
                         : " does not load");
        result.failures.push_back(text.str());
      }
    }
  }
  return result;
}

}  // namespace

std::string CheckResult::Figures(const std::string& label) const {
  std::ostringstream text;
  text << "[ figures  ] crash states, " << label << ": " << calls << " calls recorded, " << points
       << " crash points, " << states << " distinct states, " << failing() << " failing (" << torn
       << " load as neither document, " << torn_loading << " of them with other values; " << lost
       << " lose a save that had returned)";
  return text.str();
}

CheckResult CheckSaveCase(const SaveCase& save_case, const std::string& drop_flush) {
  const testing::TempDir base;
  const std::filesystem::path folder = base.path() / "folder";
  std::filesystem::create_directory(folder);
  const std::string target = (folder / kSettingsName).string();
  std::optional<reliability::Mount> bound;
  if (save_case.bind_mounted) {
    std::filesystem::create_directory(base.path() / "outside");
    const std::string source = (base.path() / "outside" / kSettingsName).string();
    testing::WriteFile(source, OldDocument());
    testing::WriteFile(target, "");
    bound.emplace(reliability::Mount::Bind(source, target));
  } else if (save_case.file_exists) {
    testing::WriteFile(target, OldDocument());
  }
  if (save_case.stale_temporary) {
    testing::WriteFile((folder / StaleTemporaryName()).string(), StaleTemporaryContent());
  }

  const std::vector<InitialFile> initial = ScanFolder(folder);
  const std::string log = (base.path() / "calls.log").string();
  RecordSaves(save_case, folder.string(), log, drop_flush);
  const std::vector<Call> calls = ReadCallLog(log);
  const CrashStates crash = EnumerateCrashStates(initial, calls);
  if (!crash.unsupported.empty()) {
    throw std::runtime_error("the save made a call the model cannot replay: " +
                             crash.unsupported.front());
  }
  if (!Matches(ScanFolder(folder), crash.final_view)) {
    throw std::runtime_error("the replayed folder differs from the real one: a missed call?");
  }

  // Each state is made in the recorded folder itself and loaded from there.
  StateFolder states(folder, base.path() / "kept", crash.final_view);
  const bool create = !save_case.file_exists;
  const auto load = [&](const FolderState& state) {
    states.Make(state);
    return LoadSettings(target, create);
  };
  std::vector<Settings> documents;  // before the first save, then after each
  for (const FolderState& view : crash.acknowledged) {
    std::optional<Settings> document = load(view);
    if (!document) throw std::runtime_error("a save left a file that does not load");
    documents.push_back(std::move(*document));
  }
  std::vector<std::optional<Settings>> loaded;
  for (const FolderState& state : crash.states) loaded.push_back(load(state));

  return Judge(crash, calls, documents, loaded);
}

}  // namespace vantry::crash_states
