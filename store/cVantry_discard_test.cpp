// DiscardChanges: the open file read again from where it was opened, whatever the working folder
// has become, and what a gone or broken file leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Drives DiscardChanges on a store whose autosave has been turned off, so that a change lives only
// in memory and can be told from what the file holds. Both tests take the same path: open, turn
// autosave off, write, disturb the working folder or the file, discard, then check the instance
// and the bytes on disk. The order matters: with autosave on, the write would already be in the
// file before the discard.
TEST(DiscardChanges, ReadsTheFileItOpenedAgainWhateverTheWorkingFolderBecame) {
  testing::TempDir dir;
  const std::filesystem::path mine = dir.path() / "mine", other = dir.path() / "other";
  std::filesystem::create_directories(mine);
  std::filesystem::create_directories(other);
  const std::string kept = "<vantry><a><s><k>saved</k></s></a></vantry>";
  const std::string others = "<vantry><a><s><k>other folder</k></s></a></vantry>";
  WriteFile((mine / "app.xml").string(), kept);
  WriteFile((other / "app.xml").string(), others);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(mine);
  cVantry store;
  ASSERT_TRUE(store.OpenXMLFile("app.xml"));
  store.SetAutoSave(false);
  store.SetSetting("a", "s", "k", "dropped");
  store.SetSetting("a", "s", "new", "dropped");
  // A relative name resolved from here on would find the other app.xml, so the two files hold
  // different values for k to show which one was read.
  std::filesystem::current_path(other);

  store.DiscardChanges();
  EXPECT_TRUE(store.IsOpen());
  EXPECT_EQ(store.Filename(), "app.xml");
  EXPECT_EQ(store.GetSetting("a", "s", "k"), "saved");
  EXPECT_FALSE(store.HasSetting("a", "s", "new"));
  store.SetAutoSave(true);
  // With autosave on again this write is saved at once, which shows the file the instance is still
  // bound to.
  store.SetSetting("a", "s", "later", "1");
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  std::filesystem::current_path(before);
  EXPECT_EQ(ReadFile((other / "app.xml").string()), others);
  cVantry reader;
  ASSERT_TRUE(reader.OpenXMLFile((mine / "app.xml").string(), false));
  EXPECT_EQ(reader.GetSetting("a", "s", "k"), "saved");
  EXPECT_EQ(reader.GetSetting("a", "s", "later"), "1");
  EXPECT_FALSE(reader.HasSetting("a", "s", "new"));
}

TEST(DiscardChanges, AGoneFileHoldsNothingAndABrokenOneClosesTheInstance) {
  testing::TempDir dir;
  const std::string path = dir.File("app.xml");
  WriteFile(path, "<vantry><a><s><k>saved</k></s></a></vantry>");
  cVantry store;
  ASSERT_TRUE(store.OpenXMLFile(path, false));
  store.SetAutoSave(false);
  store.SetSetting("a", "s", "k", "dropped");

  // Removed by another writer: its state, with nothing created for it.
  std::filesystem::remove(path);
  store.DiscardChanges();
  EXPECT_TRUE(store.IsOpen());
  EXPECT_FALSE(store.HasSetting("a", "s", "k"));
  EXPECT_FALSE(std::filesystem::exists(path));
  store.SetAutoSave(true);
  // Had the discard kept the old document, this save would have written "dropped" out together
  // with the new key.
  store.SetSetting("a", "s", "other", "1");
  EXPECT_EQ(ReadFile(path).find("dropped"), std::string::npos) << ReadFile(path);

  // Made unloadable by another writer: nothing of the document may be read or written later.
  store.SetAutoSave(false);
  store.SetSetting("a", "s", "k", "dropped");
  WriteFile(path, "<vantry><a>");
  try {
    store.DiscardChanges();
    ADD_FAILURE() << "a broken file was read";
  } catch (const runtime::RaisedError& error) {
    EXPECT_LT(error.Number, 0) << "the parse error";
    EXPECT_EQ(error.Source, "DiscardChanges");
  }
  EXPECT_FALSE(store.IsOpen());
  EXPECT_THROW(store.SetSetting("a", "s", "k", "v"), runtime::RaisedError);
  // Neither the failed discard nor the refused write may touch the other writer's bytes, broken as
  // they are.
  EXPECT_EQ(ReadFile(path), "<vantry><a>");
}

}  // namespace
}  // namespace vantry
