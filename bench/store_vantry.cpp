// Vantry through its C++ class: OpenXMLFile, GetSetting, SaveSetting (which saves durably), and
// batches (AutoSave off, SetSetting, Save).
#include "bench/store.h"
#include "store/cVantry.h"

namespace vantry::bench {
namespace {

class VantryStore : public Store {
 public:
  void Open(const std::string& path) override { store_.OpenXMLFile(path, false); }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    return store_.GetSetting(name.app, name.section, name.key, fallback);
  }

  void Set(const SettingName& name, const std::string& value) override {
    store_.SaveSetting(name.app, name.section, name.key, value);
  }

  // AutoSave off, the sets, one Save.
  bool SetBatch(const std::vector<SettingName>& names, const std::string& value) override {
    store_.SetAutoSave(false);
    for (const SettingName& name : names) {
      store_.SetSetting(name.app, name.section, name.key, value);
    }
    store_.Save();
    store_.SetAutoSave(true);
    return true;
  }

 private:
  cVantry store_;
};

const StoreRegistration kVantry{
    {"vantry", Format::kXml, false, [] { return std::make_unique<VantryStore>(); }}};

}  // namespace
}  // namespace vantry::bench
