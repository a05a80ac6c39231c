// vantry::Settings: the settings store cVantry with std::string in and out and failures as
// ComError, for C++ clients. Installed header over libcomrt and the registered Vantry.so;
// header-only. An instance is used on the thread that made it (the component is apartment
// threaded); separate instances share nothing. A Settings owns its store: it moves but does not
// copy (a copy would share one store under two names); a moved-from Settings may only be
// assigned to or destroyed. The members of the second interface (HasSetting, DeleteSetting,
// SetSetting, the listings, AutoSave and Save) throw ComError E_NOINTERFACE from a component
// that predates them.
#ifndef VANTRY_SETTINGS_HPP
#define VANTRY_SETTINGS_HPP

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // Whether the key exists (GetSetting would find it). Throws ComError as GetSetting does.
  bool HasSetting(std::string_view app, std::string_view section, std::string_view key) const {
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(
        Second()->HasSetting(Bstr(app).get(), Bstr(section).get(), Bstr(key).get(), &found));
    return found != VARIANT_FALSE;
  }

  // Removes the key, or the whole section when `key` is empty, or the whole application when
  // both are; saves like SetSetting unless AutoSave is off. True when something was removed.
  // Throws ComError naming the cause when the removal cannot be saved.
  bool DeleteSetting(std::string_view app, std::string_view section = {},
                     std::string_view key = {}) {
    VARIANT_BOOL removed = VARIANT_FALSE;
    ThrowIfFailed(
        Second()->DeleteSetting(Bstr(app).get(), Bstr(section).get(), Bstr(key).get(), &removed));
    return removed != VARIANT_FALSE;
  }

  // Stores the value and saves the whole file (unless AutoSave is off), or throws ComError whose
  // description names the cause: a name that is no element name, a value XML cannot carry, a
  // Closed store, a failed save (with the file's name). A refused write changes nothing.
  void SetSetting(std::string_view app, std::string_view section, std::string_view key,
                  std::string_view value) {
    ThrowIfFailed(Second()->SetSetting(Bstr(app).get(), Bstr(section).get(), Bstr(key).get(),
                                       Bstr(value).get()));
  }

  // The section's keys with their values, in document order, each name once.
  std::vector<std::pair<std::string, std::string>> GetAllSettings(std::string_view app,
                                                                  std::string_view section) const {
    Array all;
    ThrowIfFailed(Second()->GetAllSettings(Bstr(app).get(), Bstr(section).get(), &all.value));
    const std::vector<std::string> texts = all.Texts();
    // Two columns, the first index varying fastest: all the keys, then all the values.
    const std::size_t rows = texts.size() / 2;
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) pairs.emplace_back(texts[row], texts[rows + row]);
    return pairs;
  }

  // The names of the application's sections, and of all applications.
  std::vector<std::string> GetSections(std::string_view app) const {
    Array names;
    ThrowIfFailed(Second()->GetSections(Bstr(app).get(), &names.value));
    return names.Texts();
  }
  std::vector<std::string> GetApplications() const {
    Array names;
    ThrowIfFailed(Second()->GetApplications(&names.value));
    return names.Texts();
  }

  // Whether writes and deletions save at once (true, the default). With it off they change the
  // store only, until Save writes them all in one atomic save (throwing like SetSetting).
  bool AutoSave() const {
    VARIANT_BOOL on = VARIANT_FALSE;
    ThrowIfFailed(Second()->get_AutoSave(&on));
    return on != VARIANT_FALSE;
  }
  void SetAutoSave(bool on) {
    ThrowIfFailed(Second()->put_AutoSave(on ? VARIANT_TRUE : VARIANT_FALSE));
  }
  void Save() { ThrowIfFailed(Second()->Save()); }

  // The interface itself, for calls this class does not wrap.
  _cVantry* get() const noexcept { return store_.get(); }

 private:
  // A listing's VARIANT, cleared when it goes.
  struct Array {
    VARIANT value;
    Array() { VariantInit(&value); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() { VariantClear(&value); }

    // The texts of the array, every element in storage order. Throws ComError E_UNEXPECTED for
    // anything but an array of VT_BSTR variants.
    std::vector<std::string> Texts() const {
      if (value.vt != (VT_ARRAY | VT_VARIANT) || value.parray == nullptr) {
        throw ComError(E_UNEXPECTED, {}, "The listing is not an array of variants");
      }
      SAFEARRAY* array = value.parray;
      std::size_t count = 1;
      for (UINT dim = 1; dim <= SafeArrayGetDim(array); ++dim) {
        LONG lower = 0;
        LONG upper = -1;
        ThrowIfFailed(SafeArrayGetLBound(array, dim, &lower));
        ThrowIfFailed(SafeArrayGetUBound(array, dim, &upper));
        count *= upper < lower ? 0 : static_cast<std::size_t>(upper - lower) + 1;
      }
      VARIANT* data = nullptr;
      ThrowIfFailed(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)));
      std::vector<std::string> texts;
      try {
        texts.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          if (data[i].vt != VT_BSTR) {
            throw ComError(E_UNEXPECTED, {}, "The listing holds an element that is not a text");
          }
          texts.push_back(ToUtf8(data[i].bstrVal));
        }
      } catch (...) {
        SafeArrayUnaccessData(array);
        throw;
      }
      SafeArrayUnaccessData(array);
      return texts;
    }
  };

  ComPtr<_cVantry2> Second() const { return store_.As<_cVantry2>(); }

  ComPtr<_cVantry> store_;
};

}  // namespace vantry

#endif  // VANTRY_SETTINGS_HPP
