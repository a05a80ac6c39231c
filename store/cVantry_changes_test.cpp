// The raising members: set, delete, check and list settings, batches, and what a refusal leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"
#include "tests/testing/file_size_limit.h"
#include "tests/testing/on_windows.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

using runtime::RaisedError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::ReadFile;
using testing::WriteFile;

// Each test writes a small XML file, opens it through the fixture's store, calls members and
// compares what they raise and what the file then holds with exact text. Raised turns an expected
// error into a value, so its Number, Source and Description can be checked after the call. A save
// writes the whole document, so where a refused or failed change must leave no trace in memory
// either, a later successful save is made to bring out any remains. The constant is the Number
// expected from members called on a Closed instance.
constexpr std::int32_t kNotOpen = -2147201502;

class ChangesTest : public ::testing::Test {
 protected:
  // May be called again in one test, which replaces the file and binds the same store to it
  // afresh. ASSERT_TRUE returns from this helper only, so a test carries on after it fails.
  void Open(const std::string& content) {
    WriteFile(path_, content);
    ASSERT_TRUE(store_.OpenXMLFile(path_));
  }
  // The file as saved, without the line end after the root element.
  std::string Body() const {
    std::string content = ReadFile(path_);
    // Takes off one line end at most: a second would show up as a difference, and a file written
    // by WriteFile without one compares unchanged.
    if (content.ends_with('\n')) content.pop_back();
    return content;
  }
  // The error `call` raises; a failure of the test when it raises none.
  static RaisedError Raised(const std::function<void()>& call) {
    // Only a RaisedError is caught. An exception of another type passes through and fails the test
    // by itself.
    try {
      call();
    } catch (const RaisedError& error) {
      return error;
    }
    // ADD_FAILURE does not leave the function, so a value must still be returned; its empty Source
    // fails the caller's check of the Source as well.
    ADD_FAILURE() << "nothing was raised";
    return {0, "", ""};
  }

  // The order matters: path_ is made from dir_, and members are destroyed in reverse, so the store
  // goes before the directory that holds its file.
  testing::TempDir dir_;
  std::string path_ = dir_.File("app.xml");
  cVantry store_;
};

TEST_F(ChangesTest, SetCheckAndDeleteAKeyASectionAndAnApplication) {
  Open("<r><a><s><k>1</k><j>2</j></s><t><k>3</k></t></a><b><s><k>4</k></s></b></r>");
  // Names are normalised before the lookup: " A" finds a, "S" finds s, and "New" is created as
  // new, after the last child of s.
  store_.SetSetting(" A", "S", "New", "5");
  EXPECT_EQ(Body(),
            "<r><a><s><k>1</k><j>2</j><new>5</new></s><t><k>3</k></t></a><b><s><k>4</k></s></b>"
            "</r>");
  EXPECT_TRUE(store_.HasSetting("a", "s", "NEW"));
  EXPECT_FALSE(store_.HasSetting("a", "s", "gone"));

  EXPECT_TRUE(store_.DeleteSetting("a", "s", "k"));
  // The path selects nothing the second time, so the call gives false before anything is recorded
  // or saved.
  EXPECT_FALSE(store_.DeleteSetting("a", "s", "k"));
  EXPECT_FALSE(store_.HasSetting("a", "s", "k"));
  // With no key the path ends at t, which goes together with the key inside it.
  EXPECT_TRUE(store_.DeleteSetting("a", "t"));
  EXPECT_EQ(Body(), "<r><a><s><j>2</j><new>5</new></s></a><b><s><k>4</k></s></b></r>");
  EXPECT_TRUE(store_.DeleteSetting("B"));
  EXPECT_FALSE(store_.DeleteSetting("missing", "s"));
  EXPECT_EQ(Body(), "<r><a><s><j>2</j><new>5</new></s></a></r>");
}

TEST_F(ChangesTest, DeletingRemovesEveryMatchSoNoOlderDuplicateShowsThrough) {
  Open("<r><a><s><k>1</k></s></a><a><s><k>2</k></s></a></r>");
  // Both k elements must go: were only the first removed, the next lookup would find the one
  // holding 2. The emptied s elements stay, because only the elements at the end of the path are
  // removed.
  EXPECT_TRUE(store_.DeleteSetting("a", "s", "k"));
  EXPECT_FALSE(store_.HasSetting("a", "s", "k"));
  EXPECT_EQ(Body(), "<r><a><s/></a><a><s/></a></r>");
}

TEST_F(ChangesTest, ListsNameEachReachableElementOnceWithTheValueGetSettingGives) {
  Open(
      "<r xmlns:p='urn:p'><a><s><k>1</k><Cap>x</Cap><sub><k>n</k></sub><p:k>p</p:k><j/>"
      "</s></a><b/><a><s><k>dup</k><l>3</l></s><t/></a></r>");
  // Both s elements are read as one section. Cap is left out for its capital, p:k for its prefix
  // and sub for its child element; the k holding dup is a repeat of a name already listed, while
  // the empty j counts as a setting with an empty value.
  EXPECT_THAT(store_.GetAllSettings("A", "s"),
              ElementsAre(Pair("k", "1"), Pair("j", ""), Pair("l", "3")));
  EXPECT_THAT(store_.GetSections("a"), ElementsAre("s", "t"));
  EXPECT_THAT(store_.GetApplications(), ElementsAre("a", "b"));
  EXPECT_THAT(store_.GetAllSettings("missing", "s"), ElementsAre());
  // The slash splits the section name into two levels, which reaches the k inside sub.
  EXPECT_THAT(store_.GetAllSettings("a", "s/sub"), ElementsAre(Pair("k", "n")));
}

TEST_F(ChangesTest, WithoutAutoSaveChangesWaitForOneSave) {
  Open("<r><a><s><k>1</k></s></a></r>");
  EXPECT_TRUE(store_.AutoSave());
  store_.SetAutoSave(false);
  store_.SetSetting("a", "s", "k", "2");
  store_.SaveSetting("a", "s", "j", "3");
  // Removes the value set two calls earlier, so the single save must show neither 1 nor 2 for k.
  EXPECT_TRUE(store_.DeleteSetting("a", "s", "k"));
  store_.SetSetting("b", "s", "k", "4");
  EXPECT_EQ(Body(), "<r><a><s><k>1</k></s></a></r>");
  store_.Save();
  EXPECT_EQ(Body(), "<r><a><s><j>3</j></s></a><b><s><k>4</k></s></b></r>");
}

// Writes that would put a value where it destroys or hides other settings, or that name what
// no element can be called, or carry what XML cannot: SetSetting raises, SaveSetting is silent,
// and neither leaves a trace in the file or in memory.
TEST_F(ChangesTest, RefusedWritesChangeNothingNowOrAtTheNextSave) {
  const std::string original =
      "<r><myapp><window><left>120</left><top>80</top></window></myapp></r>";
  const struct {
    const char *app, *section, *key;
    std::string value;
    std::int32_t number;
    const char* cause;
  } cases[] = {
      {"MyApp", "", "Window", "X", 5, "names a section"},
      {"", "", "MyApp", "Y", 5, "names a section"},
      {"MyApp", "Window", "Left/Sub", "Z", 5, "'left' holds a value"},
      {"MyApp", "Window", "", "X", 5, "blank"},
      // A name that is refused says what in it cannot stand in an element name.
      {"new", "a b", "k", "X", 5,
       "section name 'a b' is not an XML name without a colon (a space (U+0020) cannot stand in "
       "a name)"},
      {"new", "s", "k]", "X", 5, "key name 'k]' is not an XML name without a colon (']' cannot"},
      {"1st", "s", "k", "X", 5, "'1st' is not an XML name without a colon ('1' cannot start a"},
      {"a:b", "s", "k", "X", 5, "(':' cannot stand in a name without a colon)"},
      {"a\xC2\xA0"
       "b",
       "s", "k", "X", 5, "(U+00A0 cannot stand in a name)"},
      // A value XML cannot carry names the character, or the byte that is not UTF-8.
      {"new", "s", "k", "x\x01y", 5, "cannot be kept in an XML file: it holds U+0001,"},
      {"myapp", "window", "left", std::string("\0", 1), 5, "it holds U+0000 (NUL), a character"},
      {"new", "s", "k", "a\xEF\xBF\xBF", 5, "it holds U+FFFF, a character XML 1.0 does not"},
      {"new", "s", "k", "ab\xFF", 5, "it is not valid UTF-8 (byte 0xFF at offset 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app) + "|" + c.section + "|" + c.key);
    Open(original);
    const RaisedError error = Raised([&] { store_.SetSetting(c.app, c.section, c.key, c.value); });
    EXPECT_EQ(error.Number, c.number);
    EXPECT_EQ(error.Source, "SetSetting");
    EXPECT_THAT(error.Description, HasSubstr(c.cause));
    store_.SaveSetting(c.app, c.section, c.key, c.value);
    EXPECT_EQ(Body(), original);
    store_.SetSetting("myapp", "window", "top", "81");  // writes what memory holds
    EXPECT_EQ(Body(), "<r><myapp><window><left>120</left><top>81</top></window></myapp></r>");
  }
}

// Its empty parts skipped, a name of slashes and spaces alone would stand for the level above:
// a deletion would remove the whole section or application, a read find a setting it never named.
TEST_F(ChangesTest, ANameOfSlashesAloneNamesNoLevelInAnyMember) {
  // The left element directly under the root is bait: if a slash-only application name were
  // skipped, the path for "left" would reach it.
  const std::string original =
      "<r><myapp><window><left>120</left><top>80</top></window></myapp><left>0</left></r>";
  Open(original);
  for (const std::string name : {"/", "//", " / ", "/ /"}) {
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"DeleteSetting", [&] { store_.DeleteSetting("myapp", "window", name); }},
        {"DeleteSetting", [&] { store_.DeleteSetting("myapp", name); }},
        {"DeleteSetting", [&] { store_.DeleteSetting("myapp", name, "window"); }},
        {"DeleteSetting", [&] { store_.DeleteSetting(name); }},
        {"SetSetting", [&] { store_.SetSetting("myapp", "window", name, "1"); }},
        {"SetSetting", [&] { store_.SetSetting(name, "", "left", "1"); }},
        {"HasSetting", [&] { store_.HasSetting("myapp", name, "window/left"); }},
        {"HasSetting", [&] { store_.HasSetting(name, "", "left"); }},
        {"GetAllSettings", [&] { store_.GetAllSettings("myapp", name); }},
        {"GetSections", [&] { store_.GetSections(name); }},
    };
    for (const auto& [source, call] : calls) {
      SCOPED_TRACE(std::string(source) + " '" + name + "'");
      const RaisedError error = Raised(call);
      EXPECT_EQ(error.Number, 5);
      EXPECT_EQ(error.Source, source);
      // Checked after every call, so a deletion that took a whole level is pinned to the call that
      // did it.
      EXPECT_EQ(Body(), original);
    }
    // The empty text, not the default: a refused name is a failure, whereas the default stands for
    // a key that is missing.
    EXPECT_EQ(store_.GetSetting(name, "", "left", "default"), "");
    EXPECT_EQ(store_.GetSetting("myapp", name, "window/top", "default"), "");
  }
  EXPECT_THAT(Raised([&] { store_.DeleteSetting("myapp", "window", "/"); }).Description,
              HasSubstr("The key name '/' names no level"));
  EXPECT_EQ(store_.GetSetting("myapp", "window", "top"), "80");
}

TEST_F(ChangesTest, AFailedSaveRaisesAndLeavesNothingForTheNextSave) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "Windows has no per-process file size limit to make a save fail";
  Open("<r><a><s><k>old</k></s></a></r>");
  const std::string before = ReadFile(path_);
  {
    const testing::FileSizeLimit limit(before.size() + 16);
    for (const char* key : {"k", "new"}) {
      const RaisedError error =
          Raised([&] { store_.SetSetting("a", "s", key, std::string(4096, 'n')); });
      EXPECT_EQ(error.Source, "SetSetting");
      EXPECT_THAT(error.Description, HasSubstr(path_));
    }
  }
  {
    const testing::FileSizeLimit limit(8);
    EXPECT_THAT(Raised([&] { store_.DeleteSetting("a", "s", "k"); }).Description, HasSubstr(path_));
  }
  EXPECT_EQ(Body(), before);
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), "old");
  EXPECT_FALSE(store_.HasSetting("a", "s", "new"));
  store_.Save();
  EXPECT_EQ(Body(), "<r><a><s><k>old</k></s></a></r>");
}

// A change kept after its silent failure is written by the next save while no other writer has
// saved the file since. Once one has, the key may have been saved meanwhile, even back to the
// value this instance saw (which no comparison of values can tell), and a value saved after the
// failed call returned is newer: the kept changes are dropped, whatever key the other saved.
TEST_F(ChangesTest, ASilentlyFailedSaveIsWrittenLaterOnlyWhileNoOtherWriterSavedTheFile) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "Windows has no per-process file size limit to make a save fail";
  const struct {
    std::vector<std::pair<std::string, std::string>> other_sets;  // by another writer, in turn
    std::string body;
  } cases[] = {
      {{}, "<r><a><s><k>failed</k><j>failed</j></s><other><x>1</x></other></a></r>"},
      {{{"k", "acknowledged"}},
       "<r><a><s><k>acknowledged</k><j>old</j></s><other><x>1</x></other></a></r>"},
      {{{"k", "new"}, {"k", "old"}},
       "<r><a><s><k>old</k><j>old</j></s><other><x>1</x></other></a></r>"},
      {{{"z", "unrelated"}},
       "<r><a><s><k>old</k><j>old</j><z>unrelated</z></s><other><x>1</x></other></a></r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Open("<r><a><s><k>old</k><j>old</j></s></a></r>");
    {
      const testing::FileSizeLimit limit(8);
      store_.SaveSetting("a", "s", "k", "failed");
      store_.SaveSetting("a", "s", "j", "failed");
    }
    cVantry other;
    ASSERT_TRUE(other.OpenXMLFile(path_, false));
    for (const auto& [key, value] : c.other_sets) other.SetSetting("a", "s", key, value);
    store_.SaveSetting("a", "other", "x", "1");
    EXPECT_EQ(Body(), c.body);
    cVantry reader;
    ASSERT_TRUE(reader.OpenXMLFile(path_, false));
    EXPECT_EQ(store_.GetSetting("a", "s", "k"), reader.GetSetting("a", "s", "k"));
  }
}

TEST_F(ChangesTest, AFileChangedSinceItWasReadGetsOnlyThisInstancesChanges) {
  Open("<r><a><s><k>1</k></s></a></r>");
  store_.SetAutoSave(false);
  store_.SetSetting("a", "s", "k", "mine");
  store_.SetSetting("a", "s", "new", "mine");
  // Stands for another writer. The two sets are applied again to this text: k becomes mine, other
  // and the comment survive, and new is added after other.
  WriteFile(path_, "<r><a><s><k>hand</k><other>hand</other></s></a><!-- kept --></r>");
  store_.Save();
  EXPECT_EQ(Body(),
            "<r><a><s><k>mine</k><other>hand</other><new>mine</new></s></a><!-- kept --></r>");
  EXPECT_EQ(store_.GetSetting("a", "s", "other"), "hand");

  // A change that no longer applies to the file as it is now fails the save.
  store_.SetSetting("a", "s", "new", "again");
  // Here new holds an element, so setting it to again is refused while the changes are reapplied,
  // before anything is written.
  const std::string sectioned = "<r><a><s><new><x/></new></s></a></r>";
  WriteFile(path_, sectioned);
  const RaisedError conflict = Raised([&] { store_.Save(); });
  EXPECT_EQ(conflict.Source, "Save");
  EXPECT_THAT(conflict.Description, HasSubstr("names a section"));
  EXPECT_EQ(ReadFile(path_), sectioned);
}

TEST_F(ChangesTest, ADeletionWithoutAutoSaveReachesWhatAnotherWriterAddedMeanwhile) {
  Open("<r><a><s><mine>1</mine></s></a></r>");
  store_.SetAutoSave(false);
  cVantry other;
  ASSERT_TRUE(other.OpenXMLFile(path_, false));
  other.SetSetting("a", "s", "k", "theirs");
  other.SetSetting("b", "t", "k", "theirs");
  // This copy holds neither, so nothing is removed from it; the deletions are still made on the
  // file as it is when the batch is saved.
  EXPECT_FALSE(store_.DeleteSetting("a", "s", "k"));
  EXPECT_FALSE(store_.DeleteSetting("b", "t"));
  store_.Save();
  EXPECT_EQ(Body(), "<r><a><s><mine>1</mine></s></a><b/></r>");
}

TEST_F(ChangesTest, AFileDeletedByAnotherIsThatWritersStateAndGetsOnlyEachInstancesChanges) {
  Open("<r><a><s><old>1</old></s></a></r>");
  cVantry other;
  ASSERT_TRUE(other.OpenXMLFile(path_, false));
  other.SetAutoSave(false);
  other.SetSetting("a", "s", "batched", "kept");
  ASSERT_TRUE(std::filesystem::remove(path_));
  // Each save locks the missing file (created holding an empty root) and replays only its own
  // changes onto it: neither writes its stale copy, so the deleted key stays deleted.
  store_.SaveSetting("a", "s", "first", "1");
  other.SetSetting("a", "s", "second", "2");
  other.Save();
  store_.DeleteSetting("a", "s", "batched");
  store_.SaveSetting("a", "s", "third", "3");
  EXPECT_EQ(Body(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<vantry><a><s><first>1</first><second>2</second><third>3</third></s></a>"
            "</vantry>");
  EXPECT_FALSE(store_.HasSetting("a", "s", "old"));
  EXPECT_FALSE(other.HasSetting("a", "s", "old"));

  // A creation whose save fails leaves no file behind.
  ASSERT_TRUE(std::filesystem::remove(path_));
  EXPECT_THROW(store_.SetSetting("a", "s", "bad", "\x01"), RaisedError);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ChangesTest, AFileThatChangedAndNoLongerLoadsIsNeverWrittenOver) {
  Open("<r><a><s><k>1</k></s></a></r>");
  // The end tag of r is missing, so the file is not well-formed.
  const std::string broken = "<r><a><s><k>1</k></s></a>";
  WriteFile(path_, broken);
  store_.SaveSetting("a", "s", "k", "2");
  EXPECT_EQ(ReadFile(path_), broken);
  // With AutoSave on, the set and the deletion look at the file before they touch the document, as
  // Save does before writing.
  const std::function<void()> writes[] = {[&] { store_.SetSetting("a", "s", "k", "2"); },
                                          [&] { store_.DeleteSetting("a"); },
                                          [&] { store_.Save(); }};
  for (const auto& write : writes) {
    const RaisedError error = Raised(write);
    EXPECT_LT(error.Number, 0);
    EXPECT_THAT(error.Description, HasSubstr("'" + path_ + "' has changed since it was read"));
    EXPECT_EQ(ReadFile(path_), broken);
  }
  // The document loaded at the start is still in use, and none of the attempted changes entered
  // it.
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), "1");
}

TEST_F(ChangesTest, EveryMemberRaisesOnAClosedInstanceOrABlankApplication) {
  // The store has not been opened when these run, and their arguments are acceptable, so the
  // Closed state is the only cause of an error.
  const std::pair<const char*, std::function<void()>> members[] = {
      {"HasSetting", [&] { store_.HasSetting("a", "s", "k"); }},
      {"DeleteSetting", [&] { store_.DeleteSetting("a"); }},
      {"GetAllSettings", [&] { store_.GetAllSettings("a", "s"); }},
      {"GetSections", [&] { store_.GetSections("a"); }},
      {"GetApplications", [&] { store_.GetApplications(); }},
      {"SetSetting", [&] { store_.SetSetting("a", "s", "k", "v"); }},
      {"Save", [&] { store_.Save(); }},
  };
  for (const auto& [source, call] : members) {
    SCOPED_TRACE(source);
    const RaisedError error = Raised(call);
    EXPECT_EQ(error.Number, kNotOpen);
    EXPECT_EQ(error.Source, source);
  }
  Open("<r><a><s><k>1</k></s></a></r>");
  const RaisedError blank = Raised([&] { store_.DeleteSetting(" ", "s", "k"); });
  EXPECT_EQ(blank.Source, "DeleteSetting");
  EXPECT_THAT(blank.Description, HasSubstr("application name is blank"));
  // The empty section is skipped and the path ends at s, which holds k. A deletion by key must not
  // take a section with it.
  EXPECT_THAT(Raised([&] { store_.DeleteSetting("a", "", "s"); }).Description,
              HasSubstr("names a section"));
  EXPECT_THAT(Raised([&] { store_.GetSections("a:b"); }).Description,
              HasSubstr("application name 'a:b'"));
}

}  // namespace
}  // namespace vantry
