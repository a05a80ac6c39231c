// The saves the crash-state test records, one case per save path of the store, as data: what the
// folder holds first and which instances save what. Shared by the program that makes the saves
// under the recorder (saver_main.cpp) and by the test that checks their crash states. Test code
// only; the table is immutable and safe to read from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry::crash_states {

// The settings file's name in the recorded folder.
inline constexpr std::string_view kSettingsName = "settings.xml";

struct Setting {
  std::string app, section, key, value;
};

// One save, acknowledged when it returns: one SetSetting with AutoSave on, or, in a batch, the
// settings set with AutoSave off and then written by one Save.
struct Save {
  int instance;
  bool batch;
  std::vector<Setting> settings;
};

struct SaveCase {
  std::string name;
  bool file_exists = true;       // else opened with create: the file is made by the store
  bool stale_temporary = false;  // a temporary file of a killed save lies beside the file
  bool bind_mounted = false;     // another folder's file bound onto the name: saved in place
  int instances = 1;             // opened, in order, before the first save
  std::vector<Save> saves;
};

// Every case: "rename", "creation", "stale-temporary", "reload-and-merge", "batch", "in-place".
const std::vector<SaveCase>& SaveCases();

// The case named `name`; raises std::invalid_argument when there is none.
const SaveCase& FindSaveCase(std::string_view name);

// The document the file holds before the save where it exists: about 64 KB (16 pages), so a
// write cut at a page boundary has many places to stop.
std::string OldDocument();

// The name of a temporary file that a save killed long ago left beside the settings file, and
// the half document it holds.
std::string StaleTemporaryName();
std::string StaleTemporaryContent();

// Opens the case's instances on `path` and makes its saves in order, calling `acknowledged`
// after each one returns. Raises what the store raises.
void RunSaves(const SaveCase& save_case, const std::string& path,
              const std::function<void()>& acknowledged);

}  // namespace vantry::crash_states
