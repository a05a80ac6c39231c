// Normalised names and settings paths.
#include "store/settings_path.h"

#include "platform/runtime/text.h"

namespace vantry::settings_path {

std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string NormalisedName(std::string_view name) { return runtime::LowerCase(TrimSpaces(name)); }

std::string SettingsPath(std::string_view app, std::string_view section, std::string_view key) {
  std::string path = "/*/";
  path += NormalisedName(app);
  path += '/';
  path += NormalisedName(section);
  path += '/';
  path += NormalisedName(key);
  return path;
}

bool NamesAnElement(std::string_view name) {
  return name.find_first_not_of(" /") != std::string_view::npos;
}

std::string RelativePath(std::string_view settings_path) {
  return std::string(settings_path.substr(settings_path.size() < 3 ? settings_path.size() : 3));
}

}  // namespace vantry::settings_path
