// Peer: GLib's GKeyFile, one group per application and section, saved with
// g_key_file_save_to_file (g_file_set_contents: a temporary file, fsync, rename).
#include <glib.h>

#include <stdexcept>

#include "bench/store.h"

namespace vantry::bench {
namespace {

// Turns a GLib error into an exception, freeing it.
void Check(GError* error, const std::string& what) {
  // GLib sets the error only when a call fails, so null here means success.
  if (error == nullptr) return;
  // The text is copied out first because g_error_free releases it with the error.
  const std::string message = what + ": " + error->message;
  g_error_free(error);
  throw std::runtime_error(message);
}

class GKeyFileStore : public Store {
 public:
  // The key file is allocated here and freed in the destructor, so copying is deleted to keep two
  // stores from freeing one.
  GKeyFileStore() : file_(g_key_file_new()) {}
  ~GKeyFileStore() override { g_key_file_free(file_); }
  GKeyFileStore(const GKeyFileStore&) = delete;
  GKeyFileStore& operator=(const GKeyFileStore&) = delete;

  void Open(const std::string& path) override {
    GError* error = nullptr;
    g_key_file_load_from_file(file_, path.c_str(), G_KEY_FILE_NONE, &error);
    Check(error, "GKeyFile cannot read " + path);
    // Reached only when the load succeeded, since Check throws otherwise; later saves go to this
    // path.
    path_ = path;
  }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    // App "a" and section "s" share the group "a/s"; Put builds the same name, so the two must
    // change together.
    const std::string group = name.app + "/" + name.section;
    // With no error pointer passed, a missing group, a missing key and an unreadable value all
    // come back as null and yield the fallback.
    gchar* text = g_key_file_get_string(file_, group.c_str(), name.key.c_str(), nullptr);
    if (text == nullptr) return fallback;
    std::string value(text);
    g_free(text);
    return value;
  }

  void Set(const SettingName& name, const std::string& value) override {
    Put(name, value);
    Save();
  }

  bool SetBatch(const std::vector<SettingName>& names, const std::string& value) override {
    // Put changes only the key file in memory, so a batch of 100 names costs one write to disk.
    for (const SettingName& name : names) Put(name, value);
    Save();
    return true;
  }

 private:
  void Put(const SettingName& name, const std::string& value) {
    const std::string group = name.app + "/" + name.section;
    g_key_file_set_string(file_, group.c_str(), name.key.c_str(), value.c_str());
  }
  void Save() {
    GError* error = nullptr;
    g_key_file_save_to_file(file_, path_.c_str(), &error);
    Check(error, "GKeyFile cannot save " + path_);
  }

  GKeyFile* file_;
  std::string path_;
};

const StoreRegistration kGKeyFile{
    {"gkeyfile", Format::kKeyFile, true, [] { return std::make_unique<GKeyFileStore>(); }}};

}  // namespace
}  // namespace vantry::bench
