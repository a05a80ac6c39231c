// The selection paths the store looks settings up by, built from the caller's three names.
// Part of store/. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantry::settings_path {

// The caller's name as the file holds it: leading and trailing U+0020 removed (tabs and other
// white space stay), then its letters lower-cased, so names are case-insensitive for callers.
std::string NormalisedName(std::string_view name);

// "/*/app/section/key" from the normalised names. "*" is the root element whatever its name.
// Names are not escaped: a "/" inside one adds a level, and an empty one leaves an empty step.
std::string SettingsPath(std::string_view app, std::string_view section, std::string_view key);

// The settings path without its leading "/*/", as the level builder takes it.
std::string RelativePath(std::string_view settings_path);

// The element names a relative path steps through: its parts between slashes, each trimmed of
// spaces, blank ones skipped.
std::vector<std::string_view> Levels(std::string_view relative_path);

// Whether `name` names an element of its own: some part of it between slashes holds more than
// spaces. A key name that does not would leave the settings path ending at the section, the
// application or the root element.
bool NamesAnElement(std::string_view name);

// The first part between slashes of the normalised `name` that is neither empty nor an XML name
// without a colon, so that no element could carry it; empty when every part is usable.
std::string_view InvalidLevel(std::string_view name);

}  // namespace vantry::settings_path
