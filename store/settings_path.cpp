// Normalised names and settings paths.
#include "store/settings_path.h"

#include <algorithm>

#include "platform/runtime/text.h"
#include "platform/xml/xml_chars.h"

namespace vantry::settings_path {
namespace {

// Calls `part` with each part of `text` between slashes, in order.
template <typename Part>
void ForEachPart(std::string_view text, Part part) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t slash = std::min(text.find('/', start), text.size());
    part(text.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

std::string NormalisedName(std::string_view name) {
  return runtime::LowerCase(runtime::TrimSpaces(name));
}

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

std::vector<std::string_view> Levels(std::string_view relative_path) {
  std::vector<std::string_view> levels;
  ForEachPart(relative_path, [&](std::string_view part) {
    part = runtime::TrimSpaces(part);
    if (!part.empty()) levels.push_back(part);
  });
  return levels;
}

std::string_view InvalidLevel(std::string_view name) {
  std::string_view invalid;
  ForEachPart(name, [&](std::string_view part) {
    if (invalid.empty() && !part.empty() && !xml::IsNcName(part)) invalid = part;
  });
  return invalid;
}

}  // namespace vantry::settings_path
