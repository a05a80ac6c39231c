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

}  // namespace
}  // namespace vantry::settings_path
