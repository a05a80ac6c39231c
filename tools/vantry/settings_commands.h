// The two commands of the vantry tool, each a late-bound client of Vantry.cVantry exactly as a
// script would be. Part of tools/vantry. One thread.
#pragma once

#include <string>

namespace vantry::tools {

// The programmatic identifier of the settings store.
inline constexpr const char* kStoreProgId = "Vantry.cVantry";

// The value of the key in settings file `file` (opened without creating it), `fallback` when the
// key is missing. Raises ComError when the component fails (e.g. 0x800A0035 for a missing
// file); the file's name is added to a description that does not name it.
std::string GetValue(const std::string& file, const std::string& app, const std::string& section,
                     const std::string& key, const std::string& fallback);

// Stores the value in `file` (created when missing), then reads it back through a fresh instance,
// since the store never reports a failed save. Raises ComError when the component fails, or
// E_FAIL with a description saying why when the value read back is not the one stored.
void SetValue(const std::string& file, const std::string& app, const std::string& section,
              const std::string& key, const std::string& value);

}  // namespace vantry::tools
