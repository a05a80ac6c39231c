// Settings paths from the caller's names.
#include "store/settings_path.h"

#include <gtest/gtest.h>

namespace vantry::settings_path {
namespace {

TEST(SettingsPath, NormalisesEachNameAndKeepsSeparators) {
  const struct {
    const char *app, *section, *key, *path;
  } cases[] = {
      {"MyApp", "Window", "Left", "/*/myapp/window/left"},
      {"  My App  ", " W ", "K", "/*/my app/w/k"},
      {"\tA", "b\t", "C", "/*/\ta/b\t/c"},
      {"a/B", "", "k", "/*/a/b//k"},
      {"", "", "", "/*///"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SettingsPath(c.app, c.section, c.key), c.path);
  }
  EXPECT_EQ(RelativePath("/*/myapp/window/left"), "myapp/window/left");
}

// The levels are the settings path's parts, empty ones dropped, for names held in the object and
// for names that are not (long, not ASCII, or of many levels).
TEST(SettingsPath, LevelsAreThePartsOfTheSettingsPath) {
  const std::string long_name(120, 'N');
  const struct {
    std::string app, section, key;
  } cases[] = {
      {"MyApp", "Window", "Left"},
      {"  My App  ", " W ", "K"},
      {"a/B", "", "k"},
      {"", "", ""},
      {"//A//", "/", "b/"},
      {"\xC3\x84pp", "S", "K"},
      {long_name, "s", "k"},
      {"a/b/c/d", "e/f", "g/h/I"},
      {"x", "\xC3\x84/b/c/d/e", "f"},
      {"a\xFF"
       "B",
       "\tS\t", "k"},
      // Names read eight bytes at a time: the bytes around the capitals, a slash or a byte past
      // ASCII in a later word, names of whole words, and the most the object holds.
      {"@ABCXYZ[`abcxyz{", "\x7F\x01~^_ 09:/", "Ab"},
      {"SECTION7/KEY", "ABCDEFGH", "abcdefgh\xC3\x84"},
      {std::string(32, 'Q'), std::string(32, 'r'), std::string(31, 'S') + "/"},
  };
  for (const auto& c : cases) {
    const std::string relative = RelativePath(SettingsPath(c.app, c.section, c.key));
    SCOPED_TRACE(relative);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= relative.size();) {
      const std::size_t slash = std::min(relative.find('/', start), relative.size());
      if (slash > start) parts.push_back(std::string_view(relative).substr(start, slash - start));
      start = slash + 1;
    }
    const Levels levels(c.app, c.section, c.key);
    EXPECT_EQ(std::vector<std::string_view>(levels.names().begin(), levels.names().end()), parts);
  }
}

}  // namespace
}  // namespace vantry::settings_path
