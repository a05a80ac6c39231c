// Names that stretch what a settings file can hold: whatever the store accepts from a caller, the
// file it saves loads again and holds the value; what it cannot keep, it refuses without saving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/cVantry.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

std::string Levels(int count) {
  std::string name = "l";
  for (int i = 1; i < count; ++i) name += "/l";
  return name;
}

struct CallerCase {
  const char* what;
  std::string app;
  bool kept;  // whether the value can be stored at all
};

TEST(HostileCallers, EverySavedFileLoadsAgainAndHoldsWhatWasKept) {
  // With the root, the section and the key, the application's levels bring the depth of the key
  // element to levels + 3; a load accepts 256.
  const std::vector<CallerCase> cases = {
      {"253 levels", Levels(253), true},
      {"254 levels", Levels(254), false},
      {"100000 levels", Levels(100000), false},
      {"a name of 50000 characters", std::string(50000, 'n'), true},
      {"a name of 50001 characters", std::string(50001, 'n'), false},
  };
  for (const CallerCase& caller : cases) {
    SCOPED_TRACE(caller.what);
    testing::TempDir dir;
    const std::string path = dir.File("settings.xml");
    {
      cVantry store;
      ASSERT_TRUE(store.OpenXMLFile(path));
      store.SaveSetting("before", "s", "k", "kept");
      store.SaveSetting(caller.app, "s", "k", "v");
      store.SaveSetting("after", "s", "k", "saved");
    }
    cVantry reader;
    ASSERT_TRUE(reader.OpenXMLFile(path, false)) << "the saved file no longer loads";
    EXPECT_EQ(reader.GetSetting("before", "s", "k"), "kept");
    EXPECT_EQ(reader.GetSetting("after", "s", "k"), "saved");
    EXPECT_EQ(reader.GetSetting(caller.app, "s", "k", "missing"), caller.kept ? "v" : "missing");
  }
}

}  // namespace
}  // namespace vantry
