// Reading and writing single settings: names, levels, defaults, values and what a failure leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "store/cVantry.h"
#include "tests/testing/file_size_limit.h"
#include "tests/testing/on_windows.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

using ::testing::HasSubstr;
using testing::ReadFile;
using testing::WriteFile;

// Runs reads and writes of single settings against a real file in a temporary folder that each
// test gets for itself. A test calls Open first, acts through store_, and then compares the values
// read back, the XML that Body returns, or both. Reading through store_ shows the document in
// memory, while Body and a second instance show what reached the disk, so a change that was held
// but not saved can be told apart. The tests of failures use that difference to check both sides.
class SettingsTest : public ::testing::Test {
 protected:
  // Opens a store on `content` written to app.xml, or on a new file when `content` is empty.
  void Open(const std::string& content = {}) {
    if (!content.empty()) WriteFile(path_, content);
    // A failed ASSERT_TRUE leaves only this helper, so the body of the test still goes on after a
    // failed open.
    ASSERT_TRUE(store_.OpenXMLFile(path_));
  }
  // The file as saved, without its declaration line.
  std::string Body() const {
    const std::string content = ReadFile(path_);
    // Skips past the closing mark of the declaration: in "<?xml?>\n<r/>" the mark is found at 5,
    // so the body starts at 7 and the loops below strip the line feed. Without a declaration it
    // starts at 0.
    const size_t end = content.starts_with("<?xml") ? content.find("?>") + 2 : 0;
    std::string body = content.substr(end);
    while (!body.empty() && (body.front() == '\n')) body.erase(0, 1);
    while (!body.empty() && (body.back() == '\n')) body.pop_back();
    return body;
  }

  // Has to stay declared ahead of path_, whose initialiser calls it: members are initialised in
  // the order of their declaration.
  testing::TempDir dir_;
  std::string path_ = dir_.File("app.xml");
  cVantry store_;
};

TEST_F(SettingsTest, OneWriteCreatesEveryLevelAndReadsBackInAnyCase) {
  Open();
  store_.SaveSetting("MyApp", "Window", "Left", "120");
  EXPECT_EQ(Body(), "<vantry><myapp><window><left>120</left></window></myapp></vantry>");
  EXPECT_EQ(store_.GetSetting(" myapp", "WINDOW ", "left"), "120");

  // A second instance has only the file to go by, so this shows that the value was saved and not
  // just held in memory.
  cVantry fresh;
  ASSERT_TRUE(fresh.OpenXMLFile(path_, false));
  EXPECT_EQ(fresh.GetSetting("MYAPP", "window", "LEFT"), "120");
}

TEST_F(SettingsTest, NamesAreTrimmedOfSpacesOnlyAndLowerCased) {
  Open();
  store_.SaveSetting(" MyApp", "Window", "\xC3\x84nderung", "1");  // Änderung
  // In UTF-8 the capital is C3 84 and the small letter C3 A4, so lower-casing has to reach beyond
  // ASCII for this read to match.
  EXPECT_EQ(store_.GetSetting("myapp", "WINDOW", "\xC3\xA4nderung"), "1");
  EXPECT_THAT(Body(), HasSubstr("<\xC3\xA4nderung>1<"));
  // A tab is not trimmed, and a name holding it is no element name: nothing is found.
  EXPECT_EQ(store_.GetSetting("\tmyapp", "window", "\xC3\xA4nderung", "d"), "");
}

TEST_F(SettingsTest, DefaultsApplyOnlyWhenNoKeyElementExists) {
  Open("<vantry><a><s><empty/></s></a></vantry>");
  EXPECT_EQ(store_.GetSetting("a", "s", "missing", "fallback"), "fallback");
  EXPECT_EQ(store_.GetSetting("a", "s", "missing"), "");
  // The element exists without text, so FindSetting returns an empty string and not nullopt, and
  // GetSetting leaves the default unused.
  EXPECT_EQ(store_.GetSetting("a", "s", "empty", "fallback"), "");
}

// A read remembered before a change never answers after it: each case reads (so the lookup is
// remembered, found or missing), changes the document in one way, and reads again.
TEST_F(SettingsTest, ReadsAfterEveryKindOfChangeSeeTheDocumentAsItIsNow) {
  const std::string file = "<vantry><a><s><k>old</k><j>j</j></s></a></vantry>";
  struct Case {
    const char* what;
    std::function<void(cVantry&, const std::string&)> change;
    const char* section;  // what is read: a, section, key
    const char* key;
    const char* expected;  // "d" when missing
  };
  const Case cases[] = {
      {"a set of the key", [](cVantry& s, auto&) { s.SaveSetting("a", "s", "k", "new"); }, "s", "k",
       "new"},
      {"a set of a missing key", [](cVantry& s, auto&) { s.SaveSetting("a", "s", "m", "made"); },
       "s", "m", "made"},
      {"a set that adds a section", [](cVantry& s, auto&) { s.SaveSetting("a", "t", "m", "made"); },
       "t", "m", "made"},
      {"a set below a missing key", [](cVantry& s, auto&) { s.SaveSetting("a", "s/m", "n", "x"); },
       "s/m", "n", "x"},
      {"a deleted key", [](cVantry& s, auto&) { s.DeleteSetting("a", "s", "k"); }, "s", "k", "d"},
      {"a deleted section", [](cVantry& s, auto&) { s.DeleteSetting("a", "s"); }, "s", "j", "d"},
      {"a deleted application", [](cVantry& s, auto&) { s.DeleteSetting("a"); }, "s", "k", "d"},
      {"a reload of a file changed by hand",
       [](cVantry& s, const std::string& path) {
         WriteFile(path, "<vantry><a><s><k>hand</k></s></a></vantry>");
         s.OpenXMLFile(path);
       },
       "s", "k", "hand"},
      {"a merge after another writer put a duplicate ahead",
       [](cVantry& s, const std::string& path) {
         // The file now has two a elements. Once the save has taken it in, the first k in document
         // order is "ahead", and the "old" read before must not come back.
         WriteFile(path,
                   "<vantry><a><s><k>ahead</k></s></a><a><s><k>old</k><j>j</j></s></a></vantry>");
         s.SaveSetting("a", "s", "other", "mine");
       },
       "s", "k", "ahead"},
      {"a merge after another instance's save",
       [](cVantry& s, const std::string& path) {
         // The second instance adds m behind the back of the first, which has already looked m up
         // and found it missing. Its own save of j must bring m into view.
         cVantry other;
         other.OpenXMLFile(path, false);
         other.SaveSetting("a", "s", "k", "theirs");
         other.SaveSetting("a", "s", "m", "theirs");
         s.SaveSetting("a", "s", "j", "mine");
       },
       "s", "m", "theirs"},
      {"a set without saving",
       [](cVantry& s, auto&) {
         // Nothing is saved here, so this case covers a change that exists in memory alone.
         s.SetAutoSave(false);
         s.SetSetting("a", "s", "k", "unsaved");
       },
       "s", "k", "unsaved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cVantry store;
    WriteFile(path_, file);
    ASSERT_TRUE(store.OpenXMLFile(path_));
    // Four keys in three sections make twelve reads, which include every section and key the cases
    // ask for, so each lookup has been made once before its change.
    for (const char* key : {"k", "j", "m", "n"}) {
      for (const char* section : {"s", "t", "s/m"}) store.GetSetting("a", section, key, "d");
    }
    c.change(store, path_);
    // Asked as "A " where the earlier reads used "a": both spellings name the same level, so a
    // remembered lookup must not answer for either.
    EXPECT_EQ(store.GetSetting("A ", c.section, c.key, "d"), c.expected);
  }
}

TEST(ClosedStore, ReadsGiveTheEmptyTextAndWritesDoNothing) {
  testing::TempDir dir;
  cVantry store;
  // On a closed store FindSetting fails, and its handler returns an empty string rather than
  // nullopt. GetSetting takes that as a found value, so the default is not used.
  EXPECT_EQ(store.GetSetting("a", "s", "k", "default"), "");
  store.SaveSetting("a", "s", "k", "v");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SettingsTest, WritesCreateOnlyMissingLevelsUnderTheFirstMatch) {
  Open("<r><a><s1><k>1</k></s1></a><a/></r>");
  store_.SaveSetting("a", "s2", "k", "2");
  EXPECT_EQ(Body(), "<r><a><s1><k>1</k></s1><s2><k>2</k></s2></a><a/></r>");
  store_.SaveSetting("a", "s1", "k", "one");
  // The element exists by now, so ApplySet sets its text in place: a repeated write replaces the
  // value and adds no second k.
  store_.SaveSetting("a", "s1", "k", "uno");
  EXPECT_EQ(Body(), "<r><a><s1><k>uno</k></s1><s2><k>2</k></s2></a><a/></r>");
}

TEST_F(SettingsTest, EachLevelTakesItsFirstMatchWhereverItLies) {
  // The section exists only under the second application, so the key goes there.
  Open("<r><a><s1/></a><a><s2/></a></r>");
  store_.SaveSetting("a", "s2", "k", "2");
  EXPECT_EQ(Body(), "<r><a><s1/></a><a><s2><k>2</k></s2></a></r>");
  EXPECT_EQ(store_.GetSetting("a", "s2", "k"), "2");
}

TEST_F(SettingsTest, ReadsTakeTheFirstMatchInDocumentOrderAcrossParents) {
  Open("<r><a><s/></a><a><s><k>second</k></s></a><a><s><k>third</k></s></a></r>");
  // The path is matched as a whole, so the first a is passed over because its s has no k. Of the
  // two full matches the earlier one wins.
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), "second");
}

TEST_F(SettingsTest, SlashesAddLevelsAndEmptyNamesSkipOne) {
  Open();
  // "a/b" stands for two levels, so this path has four: a, b, s and k. The blank section in the
  // next write leaves two: app and k.
  store_.SaveSetting("a/b", "s", "k", "nested");
  store_.SaveSetting("app", "", "k", "flat");
  EXPECT_EQ(Body(), "<vantry><a><b><s><k>nested</k></s></b></a><app><k>flat</k></app></vantry>");
  EXPECT_EQ(store_.GetSetting("a/b", "s", "k"), "nested");
  EXPECT_EQ(store_.GetSetting("app", "", "k"), "flat");
}

TEST_F(SettingsTest, NamesWithSelectionSyntaxNeverReachAnotherNode) {
  const std::string original = "<vantry><a><s><k>secret</k><x>other</x></s></a></vantry>";
  Open(original);
  const char* hostile[] = {"*", "..", "@x", "k[1]", "k|x", "k or x", "k]", "1k", "a:b", "."};
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    // A key that is merely missing would give "default". The empty text shows that the lookup was
    // refused and ended in FindSetting's handler.
    EXPECT_EQ(store_.GetSetting("a", "s", name, "default"), "");
    EXPECT_EQ(store_.GetSetting(name, "s", "k", "default"), "");
    // RequireValidNames runs in ApplySet before any node is looked up or built, so a refused name
    // leaves the document as it was.
    store_.SaveSetting("a", "s", name, "changed");
    store_.SaveSetting(name, name, name, "changed");
    EXPECT_EQ(Body(), original);
  }
}

TEST_F(SettingsTest, ABlankKeyNamesNoSettingAndOverwritesNothing) {
  // With no key named, the path ends at the section, the application or the root: writing there
  // would replace every setting below it.
  const std::string original = "<vantry><a><s><k>1</k></s><t/></a></vantry>";
  Open(original);
  const struct {
    const char *app, *section, *key;
  } cases[] = {{"a", "s", ""}, {"a", "s", "   "}, {"a", "s", " / "}, {"a", "", ""},
               {"", "", ""},   {"a", "t", ""},    {"new", "s", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app) + "|" + c.section + "|" + c.key);
    // RequireKeyName is the first check in ApplySet, so even the unknown application "new" gets no
    // element of its own.
    store_.SaveSetting(c.app, c.section, c.key, "x");
    EXPECT_EQ(Body(), original);
    EXPECT_EQ(store_.GetSetting(c.app, c.section, c.key, "default"), "");
  }
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), "1");
}

TEST_F(SettingsTest, ASectionIsNoKeyToRead) {
  // Read as a value, a section would run the texts of every setting below it together.
  Open("<vantry><a><s><x><y>1</y><z>2</z></x><k>3</k></s></a></vantry>");
  // Blank names are skipped, which lets a key land on a higher element: ("a", "", "s") and ("",
  // "a", "s") both end at a/s, and ("", "", "a") ends at a.
  const struct {
    const char *app, *section, *key;
  } cases[] = {{"a", "s", "x"}, {"a", "", "s"}, {"", "a", "s"}, {"", "", "a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app) + "|" + c.section + "|" + c.key);
    // Unlike a refused name, a section counts as no setting found: FindSetting returns nullopt, so
    // here the default does apply.
    EXPECT_EQ(store_.GetSetting(c.app, c.section, c.key, "default"), "default");
    EXPECT_FALSE(store_.HasSetting(c.app, c.section, c.key));
  }
  EXPECT_EQ(store_.GetSetting("a", "s/x", "y"), "1");
  EXPECT_TRUE(store_.HasSetting("a", "s", "k"));
}

TEST_F(SettingsTest, CapitalisedElementsAreNotFoundAndGetALowerCaseSibling) {
  Open("<vantry><App><S><K>hand</K></S></App></vantry>");
  EXPECT_EQ(store_.GetSetting("App", "S", "K", "default"), "default");
  // XML names are case-sensitive and the store looks for lower-case ones, so "App" in the file is
  // a different element and a new app is built beside it.
  store_.SaveSetting("App", "S", "K", "1");
  EXPECT_EQ(Body(), "<vantry><App><S><K>hand</K></S></App><app><s><k>1</k></s></app></vantry>");
}

struct ValueCase {
  const char* name;
  std::string value;
};

// An XML parser turns a literal carriage return into a line feed, so those values survive only if
// the saved file writes them in escaped form. The last value is 1 << 20, or 1048576, bytes long.
const ValueCase kValues[] = {
    {"surrounding spaces", "  padded  "},
    {"only spaces", "   "},
    {"tab", "a\tb"},
    {"line feed", "one\ntwo\n"},
    {"carriage return line feed", "one\r\ntwo\r\n"},
    {"lone carriage return", "a\rb"},
    {"markup characters", "& < > \" ' ]]> &amp;"},
    {"non-ASCII", "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
    {"empty", ""},
    {"one megabyte", std::string(1 << 20, 'v')},
};

TEST_F(SettingsTest, ValuesComeBackUnchangedOnTheSameAndAFreshInstance) {
  Open();
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.name);
    // Every round writes the same key, so each value also has to replace the one before it; the
    // empty value follows a non-empty one and must clear it.
    store_.SaveSetting("app", "values", "v", c.value);
    EXPECT_EQ(store_.GetSetting("app", "values", "v"), c.value);
    cVantry fresh;
    ASSERT_TRUE(fresh.OpenXMLFile(path_, false));
    EXPECT_EQ(fresh.GetSetting("app", "values", "v"), c.value);
  }
}

TEST_F(SettingsTest, ValuesXmlCannotCarryWriteNothing) {
  Open("<vantry><a><s><k>old</k></s></a></vantry>");
  const std::string before = ReadFile(path_);
  // The length 3 is passed because a string built from the bare literal would end at the NUL. The
  // others are a control character, bytes that are not UTF-8, and U+FFFF, which XML 1.0 excludes.
  const std::string refused[] = {std::string("a\0b", 3), "\x01", "\xFF\xFE", "\xEF\xBF\xBF"};
  for (const std::string& value : refused) {
    SCOPED_TRACE(::testing::PrintToString(value));
    store_.SaveSetting("a", "s", "k", value);
    // SetText checks the value before it changes anything, so the old text is still there in
    // memory as well as on disk.
    EXPECT_EQ(store_.GetSetting("a", "s", "k"), "old");
    EXPECT_EQ(ReadFile(path_), before);
  }
}

TEST_F(SettingsTest, AFailedSaveKeepsTheOldFileAndTheChangeInMemory) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "Windows has no per-process file size limit to make a save fail";
  Open("<vantry><a><s><k>old</k></s></a></vantry>");
  const std::string before = ReadFile(path_);
  {
    // The file is 41 bytes long, so the limit of 57 has no room for a value of 4096. The block
    // ends the limit before the later save, which has to succeed.
    const testing::FileSizeLimit limit(before.size() + 16);
    store_.SaveSetting("a", "s", "k", std::string(4096, 'n'));
  }
  EXPECT_EQ(ReadFile(path_), before);
  // One entry means that the failed save left no partial file next to the old one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), std::string(4096, 'n'));
  store_.SaveSetting("a", "s", "other", "x");  // the next save writes both
  cVantry fresh;
  ASSERT_TRUE(fresh.OpenXMLFile(path_, false));
  EXPECT_EQ(fresh.GetSetting("a", "s", "k"), std::string(4096, 'n'));
}

TEST_F(SettingsTest, AFolderRemovedAfterTheOpenFailsTheSaveQuietly) {
  const std::string sub = dir_.File("sub");
  std::filesystem::create_directory(sub);
  // Set before Open, which reads path_ to decide what to open.
  path_ = sub + "/app.xml";
  Open();
  std::filesystem::remove_all(sub);
  store_.SaveSetting("a", "s", "k", "v");
  EXPECT_FALSE(std::filesystem::exists(sub));
  // SaveSetting swallows the error, and the value stays readable in memory although it has no file
  // to go to.
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), "v");
}

}  // namespace
}  // namespace vantry
