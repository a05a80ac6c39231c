// The commands of the vantry tool, each a late-bound client of Vantry.cVantry exactly as a script
// would be. Part of tools/vantry. One thread. Every function raises ComError with the component's
// status, Source and Description when it fails; a failure to open names the file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantry::tools {

// The programmatic identifier of the settings store.
inline constexpr const char* kStoreProgId = "Vantry.cVantry";

// The value of the key in settings file `file`, nullopt when the key is missing. A missing file
// holds no keys and is not created.
std::optional<std::string> GetValue(const std::string& file, const std::string& app,
                                    const std::string& section, const std::string& key);

// Stores the value in `file` (created when missing) through SetSetting, which reports every
// failure with its reason; returns only when the value is in the file. A set the component
// refuses (a name that is no element name, a value XML cannot hold) creates no file: on a
// missing file it is first made on a private temporary file, with nothing saved. Nothing is
// ever removed: a save that fails once the file was created, and a refusal the check could not
// foresee (of what another writer saved meanwhile, or on a file removed just after it was found
// there), may leave the file holding no settings, or only other writers'.
void SetValue(const std::string& file, const std::string& app, const std::string& section,
              const std::string& key, const std::string& value);

// Removes the key, the section (no key given) or the application (neither given); true when
// something was removed. A missing file has nothing to remove and is not created.
bool UnsetValue(const std::string& file, const std::vector<std::string>& names);

// What `file` holds: with no names, its applications; with one, that application's sections;
// with two, that section's keys and values (names only: the second of each pair is empty).
// A missing file holds nothing and is not created.
std::vector<std::pair<std::string, std::string>> ListSettings(
    const std::string& file, const std::vector<std::string>& names);

}  // namespace vantry::tools
