// vantry::Settings: the settings store cVantry with std::string in and out and failures as
// ComError, for C++ clients. Installed header over libcomrt and the registered Vantry.so;
// header-only. An instance is used on the thread that made it (the component is apartment
// threaded); separate instances share nothing. A Settings owns its store: it moves but does not
// copy (a copy would share one store under two names); a moved-from Settings may only be
// assigned to or destroyed.
#ifndef VANTRY_SETTINGS_HPP
#define VANTRY_SETTINGS_HPP

#include <string>
#include <string_view>
#include <utility>

#include "vantry/client.hpp"
#include "vantry/vantry.h"

namespace vantry {

class Settings {
 public:
  // A new, Closed store created by its programmatic identifier. Throws ComError when the
  // component is not registered or cannot be loaded.
  Settings() : store_(CreateInstance<_cVantry>(VANTRY_PROG_ID)) {}
  // Wraps a store the caller already holds (adds a reference).
  explicit Settings(ComPtr<_cVantry> store) noexcept : store_(std::move(store)) {}

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
  Settings(Settings&&) noexcept = default;
  Settings& operator=(Settings&&) noexcept = default;
  ~Settings() = default;

  // Binds the store to the settings file `path`; a missing file is created with an empty root
  // element unless `create` is false. Throws ComError, and leaves the store Closed, when the file
  // is missing (0x800A0035), is not well-formed (0x8058xxxx, source "XMLFilename") or cannot be
  // created (the file error, e.g. 0x800A0046 permission denied); throws E_INVALIDARG, before
  // any call and with the store as it was, for a path that is not well-formed UTF-8.
  void OpenXMLFile(std::string_view path, bool create = true) {
    VARIANT_BOOL opened = VARIANT_FALSE;
    ThrowIfFailed(
        store_->OpenXMLFile(Bstr(path).get(), create ? VARIANT_TRUE : VARIANT_FALSE, &opened));
  }

  // The value of the key, `fallback` when the key is missing, "" when the store is Closed or the
  // names cannot be looked up. Throws ComError when the call itself fails (out of memory) and
  // for text that is not well-formed UTF-8 (E_INVALIDARG).
  std::string GetSetting(std::string_view app, std::string_view section, std::string_view key,
                         std::string_view fallback = {}) const {
    Bstr value;
    ThrowIfFailed(store_->GetSetting(Bstr(app).get(), Bstr(section).get(), Bstr(key).get(),
                                     Bstr(fallback).get(), value.Put()));
    return value.str();
  }

  // Stores the value and saves the whole file. Never reports a failed write (a Closed store, an
  // unwritable file, a name that is not an XML name): read the value back to confirm it landed.
  // Throws ComError, and writes nothing, for text that is not well-formed UTF-8.
  void SaveSetting(std::string_view app, std::string_view section, std::string_view key,
                   std::string_view value) {
    ThrowIfFailed(store_->SaveSetting(Bstr(app).get(), Bstr(section).get(), Bstr(key).get(),
                                      Bstr(value).get()));
  }

  // The interface itself, for calls this class does not wrap.
  _cVantry* get() const noexcept { return store_.get(); }

 private:
  ComPtr<_cVantry> store_;
};

}  // namespace vantry

#endif  // VANTRY_SETTINGS_HPP
