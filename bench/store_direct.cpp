// Vantry as the C++ library that links the store directly: vantry::settings_file, each set saved
// durably, and batches of sets saved once by vantry::batch.
#include "bench/store.h"
#include "vantry/settings_file.hpp"

namespace vantry::bench {
namespace {

class DirectStore : public Store {
 public:
  void Open(const std::string& path) override {
    file_ = std::make_unique<settings_file>(path, open_mode::open_existing);
  }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    return file_->get(name.app, name.section, name.key, fallback);
  }

  void Set(const SettingName& name, const std::string& value) override {
    file_->set(name.app, name.section, name.key, value);
  }

  bool SetBatch(const std::vector<SettingName>& names, const std::string& value) override {
    batch changes(*file_);
    for (const SettingName& name : names) file_->set(name.app, name.section, name.key, value);
    changes.commit();
    return true;
  }

 private:
  std::unique_ptr<settings_file> file_;
};

const StoreRegistration kDirect{
    {"vantry_direct", Format::kXml, false, [] { return std::make_unique<DirectStore>(); }}};

}  // namespace
}  // namespace vantry::bench
