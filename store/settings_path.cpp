// Normalised names and settings paths.
#include "store/settings_path.h"

#include "platform/runtime/text.h"

namespace vantry::settings_path {

std::string SettingsPath(std::string_view app, std::string_view section, std::string_view key) {
  const std::string_view names[] = {runtime::TrimSpaces(app), runtime::TrimSpaces(section),
                                    runtime::TrimSpaces(key)};
  std::string path;
  path.reserve(3 + names[0].size() + names[1].size() + names[2].size() + 2);
  path += "/*";
  for (std::string_view name : names) {
    path += '/';
    runtime::AppendLowerCase(path, name);
  }
  return path;
}

bool NamesAnElement(std::string_view name) {
  return name.find_first_not_of(" /") != std::string_view::npos;
}

std::string RelativePath(std::string_view settings_path) {
  return std::string(settings_path.substr(settings_path.size() < 3 ? settings_path.size() : 3));
}

}  // namespace vantry::settings_path
