// vantry::settings_file and vantry::batch over the store's cVantry: every call passes through
// one filter that turns the store's raised errors into vantry::error.
#include "vantry/settings_file.hpp"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "store/cVantry.h"
#include "store/settings_path.h"

namespace vantry {

namespace {

// Runs `call`, with a store's failure rethrown as vantry::error. Out of memory stays
// std::bad_alloc, as everywhere in the standard library.
template <typename Call>
auto Translated(Call&& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    const runtime::RaisedError raised = runtime::ToRaisedError(std::current_exception());
    throw error(raised.Number, raised.Source, raised.Description);
  }
}

// Runs `call` on the open store through Translated.
template <typename Call>
auto Filtered(const std::shared_ptr<cVantry>& store, Call&& call) {
  if (!store) {
    throw error(runtime::kInvalidProcedureCall, "settings_file",
                "This settings_file was moved from and holds no file");
  }
  // Only a failure to read the file again when a batch's changes were dropped closes it.
  if (!store->IsOpen()) {
    throw error(runtime::kInvalidProcedureCall, "settings_file",
                "This settings_file holds no file: its file could not be read again when a "
                "batch's changes were dropped; open the file anew");
  }
  return Translated([&] { return call(*store); });
}

std::string Text(std::string_view text) { return std::string(text); }

// A name given to erase() that is blank, or nothing but slashes and spaces, names nothing; the
// store would take it for the level above.
void RequireNamed(std::string_view name, const char* what) {
  if (!settings_path::NamesAnElement(name)) {
    throw error(runtime::kInvalidProcedureCall, "settings_file::erase",
                std::string("The ") + what + " name " + runtime::QuotedForMessage(name) +
                    " is blank or names no level: leave it out to remove the level above");
  }
}

}  // namespace

settings_file::settings_file(const std::filesystem::path& path, open_mode mode)
    : path_(path), store_(std::make_shared<cVantry>()) {
  try {
    Translated([&] { return store_->OpenXMLFile(path_.string(), mode == open_mode::create); });
  } catch (const error& failure) {
    // The platform's own texts ("File not found") do not say which file.
    const std::string text = failure.what();
    if (text.find(path_.string()) != std::string::npos) throw;
    throw error(failure.code().value(), failure.source(),
                text + ": cannot open the settings file '" + path_.string() + "'");
  }
}

settings_file::settings_file(settings_file&& other) noexcept = default;
settings_file& settings_file::operator=(settings_file&& other) noexcept = default;
settings_file::~settings_file() = default;

std::optional<std::string> settings_file::get(std::string_view app, std::string_view section,
                                              std::string_view key) const {
  return Filtered(store_, [&](cVantry& store) -> std::optional<std::string> {
    if (!store.HasSetting(Text(app), Text(section), Text(key))) return std::nullopt;
    return store.GetSetting(Text(app), Text(section), Text(key));
  });
}

std::string settings_file::get(std::string_view app, std::string_view section, std::string_view key,
                               std::string_view fallback) const {
  std::optional<std::string> value = get(app, section, key);
  return value ? std::move(*value) : std::string(fallback);
}

bool settings_file::contains(std::string_view app, std::string_view section,
                             std::string_view key) const {
  return Filtered(store_, [&](cVantry& store) {
    return store.HasSetting(Text(app), Text(section), Text(key));
  });
}

void settings_file::set(std::string_view app, std::string_view section, std::string_view key,
                        std::string_view value) {
  Filtered(store_, [&](cVantry& store) {
    store.SetSetting(Text(app), Text(section), Text(key), Text(value));
  });
}

bool settings_file::erase(std::string_view app, std::string_view section, std::string_view key) {
  RequireNamed(key, "key");
  return Filtered(store_, [&](cVantry& store) {
    return store.DeleteSetting(Text(app), Text(section), Text(key));
  });
}

bool settings_file::erase(std::string_view app, std::string_view section) {
  RequireNamed(section, "section");
  return Filtered(store_,
                  [&](cVantry& store) { return store.DeleteSetting(Text(app), Text(section)); });
}

bool settings_file::erase(std::string_view app) {
  return Filtered(store_, [&](cVantry& store) { return store.DeleteSetting(Text(app)); });
}

std::vector<std::pair<std::string, std::string>> settings_file::entries(
    std::string_view app, std::string_view section) const {
  return Filtered(store_,
                  [&](cVantry& store) { return store.GetAllSettings(Text(app), Text(section)); });
}

std::vector<std::string> settings_file::sections(std::string_view app) const {
  return Filtered(store_, [&](cVantry& store) { return store.GetSections(Text(app)); });
}

std::vector<std::string> settings_file::applications() const {
  return Filtered(store_, [&](cVantry& store) { return store.GetApplications(); });
}

batch::batch(settings_file& file)
    : store_(file.store_), path_(file.path_), uncaught_(std::uncaught_exceptions()) {
  // One at a time: an inner batch could neither save nor drop its changes without the outer's.
  // AutoSave is off exactly while a batch is open, and it travels with the store when the
  // settings_file is moved.
  const bool already = Filtered(store_, [](cVantry& store) { return !store.AutoSave(); });
  if (already) {
    throw error(runtime::kInvalidProcedureCall, "batch",
                "A batch is already collecting the changes of '" + path_.string() + "'");
  }
  store_->SetAutoSave(false);
}

// NOLINTNEXTLINE(bugprone-exception-escape): throws a failed save, never while unwinding
batch::~batch() noexcept(false) {
  if (ended_) return;
  ended_ = true;
  store_->SetAutoSave(true);  // whatever happens below: each later change saves again
  // A batch saves all of its changes or none: unsaved ones are dropped, so that no later change
  // writes them unasked. A failure to read the file again leaves the object holding no file, so
  // nothing dropped is read or written later either; it must not replace the error in flight.
  const auto drop = [this] {
    try {
      store_->DiscardChanges();
      return true;
    } catch (...) {
      return false;
    }
  };
  if (std::uncaught_exceptions() > uncaught_) {
    drop();
    return;
  }
  try {
    Filtered(store_, [](cVantry& store) { store.Save(); });
  } catch (const error& failure) {
    const bool reread = drop();
    throw error(failure.code().value(), failure.source(),
                std::string(failure.what()) +
                    " (the batch's changes were not saved and are dropped" +
                    (reread ? ""
                            : "; the file could not be read again, so this settings_file "
                              "holds no file now") +
                    ")");
  } catch (...) {
    drop();
    throw;
  }
}

void batch::commit() {
  if (ended_) return;
  Filtered(store_, [](cVantry& store) { store.Save(); });
  store_->SetAutoSave(true);
  ended_ = true;
}

namespace detail {

[[noreturn]] void throw_not_a(std::string_view text, const char* type) {
  throw error(
      runtime::kTypeMismatch, "settings_file::get_as",
      "The value " + runtime::QuotedForMessage(text) + " is not " +
          (std::string_view("aeiou").find(type[0]) != std::string_view::npos ? "an " : "a ") +
          type);
}

[[noreturn]] void throw_out_of_range(std::string_view text, const char* type,
                                     std::string_view lowest, std::string_view highest) {
  throw error(runtime::kTypeMismatch, "settings_file::get_as",
              "The value " + runtime::QuotedForMessage(text) + " is out of range for this " + type +
                  " type (" + std::string(lowest) + " to " + std::string(highest) + ")");
}

}  // namespace detail

}  // namespace vantry
