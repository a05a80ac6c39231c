// The selection paths the store looks settings up by, built from the caller's three names.
// Part of store/. Pure functions, thread-safe.
#pragma once

#include <array>
#include <span>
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

// The settings path without its leading "/*/".
std::string RelativePath(std::string_view settings_path);

// The element names the settings path of three names steps through below the root, without the
// path being built: the parts between slashes of RelativePath(SettingsPath(...)), empty ones
// dropped, in order. Names are not checked here. Short ASCII names (the usual ones) are held
// without allocating; the names view the object, which therefore is neither copied nor moved.
class Levels {
 public:
  Levels(std::string_view app, std::string_view section, std::string_view key);
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;

  std::span<const std::string_view> names() const { return {names_, count_}; }

 private:
  // Appends `name` to the levels unless it is empty.
  void Add(std::string_view name);

  static constexpr std::size_t kShortText = 96;
  std::array<char, kShortText + 8> short_text_;  // room to write a whole word at the end
  std::string long_text_;                        // when the names are long or not all ASCII
  std::array<std::string_view, 4> short_names_;
  std::vector<std::string_view> long_names_;  // when there are more levels
  const std::string_view* names_ = nullptr;
  std::size_t count_ = 0;
};

// Whether `name` names an element of its own: some part of it between slashes holds more than
// spaces. A key name that does not would leave the settings path ending at the section, the
// application or the root element.
bool NamesAnElement(std::string_view name);

// Whether `name` is given but holds no level: it has a slash and nothing but slashes and spaces
// ("/", "//", " / "). Its empty parts would be skipped, so the path would end at the level above.
bool NamesNoLevel(std::string_view name);

// The first part between slashes of the normalised `name` that is neither empty nor an element
// name (an XML name without a colon, of xml::kMaxNameLength bytes at most), so that no element
// could carry it; empty when every part is usable.
std::string_view InvalidLevel(std::string_view name);

}  // namespace vantry::settings_path
