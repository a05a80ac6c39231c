// Peer: Qt's QSettings in INI format, saved with setValue and sync() (QSaveFile: a temporary
// file, flushed, renamed over the target).
#include <fcntl.h>
#include <sys/stat.h>

#include <QSettings>
#include <QString>
#include <memory>
#include <stdexcept>

#include "bench/store.h"

namespace vantry::bench {
namespace {

QString KeyOf(const SettingName& name) {
  return QString::fromStdString(name.app + "/" + name.section + "/" + name.key);
}

class QSettingsStore : public Store {
 public:
  void Open(const std::string& path) override {
    settings_ = std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
    // QSettings splits an INI file into its groups at once but parses a group's keys at its
    // first use; one lookup in each application's group makes the open load the whole file.
    for (int app = 0; app < kApps; ++app) {
      settings_->contains(QString::fromStdString(AppName(app) + "/section0/key0"));
    }
    if (settings_->status() != QSettings::NoError) {
      throw std::runtime_error("QSettings cannot read " + path);
    }
  }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    const QVariant value = settings_->value(KeyOf(name));
    return value.isValid() ? value.toString().toStdString() : fallback;
  }

  void Set(const SettingName& name, const std::string& value) override {
    settings_->setValue(KeyOf(name), QString::fromStdString(value));
    Sync();
  }

  bool SetBatch(const std::vector<SettingName>& names, const std::string& value) override {
    for (const SettingName& name : names) {
      settings_->setValue(KeyOf(name), QString::fromStdString(value));
    }
    Sync();
    return true;
  }

  void Sync() {
    settings_->sync();
    if (settings_->status() != QSettings::NoError)
      throw std::runtime_error("QSettings cannot save");
  }

  // Qt keeps parsed files in a process-wide cache and reuses one whose size and time stamp are
  // unchanged; a new time stamp makes the next open parse the file as a new process would.
  void BeforeReopen(const std::string& path) override {
    static long bump = 0;
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000 + ++bump, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

 private:
  std::unique_ptr<QSettings> settings_;
};

const StoreRegistration kQSettings{
    {"qsettings", Format::kIni, true, [] { return std::make_unique<QSettingsStore>(); }}};

}  // namespace
}  // namespace vantry::bench
