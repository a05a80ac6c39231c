// The recorded save cases, and how they are made through the store.
#include "tests/crash_states/save_cases.h"

#include <memory>
#include <stdexcept>

#include "store/cVantry.h"
#include "tests/reliability/settings_files.h"

namespace vantry::crash_states {
namespace {

constexpr std::size_t kOldBytes = 64 * 1024;

// A longer value for the document's first key: every byte after it moves, so a file holding
// part of the new bytes over the old ones is no document the test accepts.
Setting FirstKeyLonger() {
  return {"app", "bulk", "k0", "a new first value, " + std::string(120, 'n')};
}

std::vector<SaveCase> MakeCases() {
  const Setting counter{"app", "state", "counter", "1"};
  return {
      {.name = "rename", .saves = {{0, false, {FirstKeyLonger()}}}},
      {.name = "creation", .file_exists = false, .saves = {{0, false, {counter}}}},
      {.name = "stale-temporary",
       .stale_temporary = true,
       .saves = {{0, false, {FirstKeyLonger()}}}},
      // The second instance saves first; the first then finds the file changed, loads it again
      // and applies its own change to it.
      {.name = "reload-and-merge",
       .instances = 2,
       .saves = {{1, false, {counter}}, {0, false, {FirstKeyLonger()}}}},
      {.name = "batch",
       .saves = {{0, true, {FirstKeyLonger(), counter, {"app", "added", "key", "value"}}}}},
      {.name = "in-place", .bind_mounted = true, .saves = {{0, false, {FirstKeyLonger()}}}},
  };
}

}  // namespace

const std::vector<SaveCase>& SaveCases() {
  static const std::vector<SaveCase> cases = MakeCases();
  return cases;
}

const SaveCase& FindSaveCase(std::string_view name) {
  for (const SaveCase& save_case : SaveCases()) {
    if (save_case.name == name) return save_case;
  }
  throw std::invalid_argument("no save case '" + std::string(name) + "'");
}

std::string OldDocument() { return reliability::BulkSettingsDocument(kOldBytes); }

std::string StaleTemporaryName() { return "." + std::string(kSettingsName) + ".999999.42.tmp"; }

std::string StaleTemporaryContent() {
  const std::string document = OldDocument();
  return document.substr(0, document.size() / 2);
}

void RunSaves(const SaveCase& save_case, const std::string& path,
              const std::function<void()>& acknowledged) {
  std::vector<std::unique_ptr<cVantry>> instances;
  for (int i = 0; i < save_case.instances; ++i) {
    instances.push_back(std::make_unique<cVantry>());
    instances.back()->OpenXMLFile(path, !save_case.file_exists);
  }
  for (const Save& save : save_case.saves) {
    cVantry& store = *instances.at(static_cast<std::size_t>(save.instance));
    store.SetAutoSave(!save.batch);
    for (const Setting& setting : save.settings) {
      store.SetSetting(setting.app, setting.section, setting.key, setting.value);
    }
    if (save.batch) store.Save();
    store.SetAutoSave(true);
    acknowledged();
  }
}

}  // namespace vantry::crash_states
