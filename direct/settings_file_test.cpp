// vantry::settings_file and vantry::batch as a program linking the library uses them: opening,
// reading and writing, typed values, listing and erasing, batches, and the errors thrown.
#include "vantry/settings_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "tests/testing/file_size_limit.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Each check fails the build if a change makes settings_file copyable, lets its move constructor
// throw, or stops callers from catching error as std::system_error.
static_assert(!std::is_copy_constructible_v<settings_file>);
static_assert(std::is_nothrow_move_constructible_v<settings_file>);
static_assert(std::is_base_of_v<std::system_error, error>);

// The error a call throws, or a failure when it throws none or another type.
template <typename Call>
error Thrown(Call&& call) {
  // Only vantry::error is caught here. An exception of another type leaves the helper and fails
  // the test through the framework.
  try {
    call();
  } catch (const error& thrown) {
    return thrown;
  }
  // ADD_FAILURE does not end the test, so an error must still be returned. Its code 0 also fails
  // the callers' checks for a particular or nonzero code.
  ADD_FAILURE() << "no vantry::error was thrown";
  return error(0, "", "");
}

TEST(SettingsFile, OpensCreatesAndReportsMissingOrBrokenFiles) {
  TempDir dir;
  // 53 is 0x35, the low part of the 0x800A0035 that the C example expects for the same failure.
  // The file name is in the text because the constructor adds the path when the store's message
  // lacks it. The failed open must not leave an empty file behind.
  const error missing =
      Thrown([&] { settings_file file(dir.File("none.xml"), open_mode::open_existing); });
  EXPECT_EQ(missing.code(), std::error_code(53, error_category()));
  EXPECT_NE(std::string(missing.what()).find("none.xml"), std::string::npos) << missing.what();
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.xml")));

  // Without a mode argument a missing file is created, and its root element is on disk as soon as
  // the constructor returns, before any set().
  settings_file created(dir.File("new.xml"));
  EXPECT_EQ(created.path(), dir.File("new.xml"));
  EXPECT_NE(ReadFile(dir.File("new.xml")).find("<vantry/>"), std::string::npos);

  WriteFile(dir.File("broken.xml"), "<vantry>\n<app>\n</vantry>\n");
  const error broken = Thrown([&] { settings_file file(dir.File("broken.xml")); });
  EXPECT_LT(broken.code().value(), 0);
  EXPECT_EQ(broken.source(), "XMLFilename");
  EXPECT_NE(std::string(broken.what()).find("line 3"), std::string::npos) << broken.what();
}

TEST(SettingsFile, ReadsWritesAndTellsMissingFromEmpty) {
  TempDir dir;
  settings_file file(dir.File("s.xml"));
  // get() asks the store whether the key exists before reading it. A missing key therefore gives
  // nullopt, and the overload with a fallback returns "10" only in that case.
  EXPECT_EQ(file.get("MyApp", "Window", "Left"), std::nullopt);
  EXPECT_EQ(file.get("MyApp", "Window", "Left", "10"), "10");
  EXPECT_FALSE(file.contains("MyApp", "Window", "Left"));

  // The leading space and the letter case must not matter: this write to " MyApp" is read back
  // below as "myapp", "WINDOW" and "left".
  file.set(" MyApp", "Window", "Left", "120");
  file.set("MyApp", "Window", "Title", "");
  EXPECT_EQ(file.get("myapp", "WINDOW", "left"), "120");
  EXPECT_EQ(file.get("MyApp", "Window", "Title"), "");
  EXPECT_TRUE(file.contains("MyApp", "Window", "Title"));

  // Saved at once: a second object on the file sees both.
  const settings_file other(dir.File("s.xml"), open_mode::open_existing);
  EXPECT_EQ(other.get("MyApp", "Window", "Left"), "120");
  // The key exists with an empty value, so the fallback "x" must not replace it, even after a
  // fresh read from disk.
  EXPECT_EQ(other.get("MyApp", "Window", "Title", "x"), "");
}

TEST(SettingsFile, RefusedWritesThrowAndChangeNothing) {
  TempDir dir;
  settings_file file(dir.File("s.xml"));
  // This also creates the section "window", which the last refused case needs: with a blank
  // section, the key "window" would land on that existing section.
  file.set("app", "window", "left", "1");
  const std::string before = ReadFile(dir.File("s.xml"));
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } cases[] = {
      {"window", "a b", "v"},     // not an element name
      {"window", "k", "x\x01y"},  // a value XML cannot carry
      {"window", "k", "\xff"},    // not UTF-8
      {"", "window", "v"},        // the name of a section, not of a key
  };
  // All cases use the same object, so a refused value left behind in its memory would reach the
  // file with the next successful save.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    const error refused = Thrown([&] { file.set("app", c.section, c.key, c.value); });
    EXPECT_NE(refused.code().value(), 0);
    EXPECT_GT(std::string(refused.what()).size(), 0u);
  }
  file.set("app", "window", "top", "2");  // a later save writes none of the refused changes
  const settings_file reread(dir.File("s.xml"));
  EXPECT_EQ(reread.entries("app", "window"),
            (std::vector<std::pair<std::string, std::string>>{{"left", "1"}, {"top", "2"}}));
  EXPECT_NE(before, ReadFile(dir.File("s.xml")));
}

TEST(SettingsFile, TypedValuesRoundTripAndRefuseOtherText) {
  TempDir dir;
  settings_file file(dir.File("s.xml"));
  // The values sit where a careless conversion would show: 18446744073709551615 is the largest
  // 64-bit unsigned number and fits no signed type, and 0.1 is compared exactly, so its text must
  // keep enough digits to give back the same double.
  file.set("app", "s", "int", -42);
  file.set("app", "s", "big", std::uint64_t{18446744073709551615u});
  file.set("app", "s", "real", 0.1);
  file.set("app", "s", "flag", true);
  EXPECT_EQ(file.get("app", "s", "int"), "-42");
  EXPECT_EQ(file.get_as<int>("app", "s", "int"), -42);
  EXPECT_EQ(file.get_as<std::uint64_t>("app", "s", "big"), 18446744073709551615u);
  EXPECT_EQ(file.get_as<double>("app", "s", "real"), 0.1);
  EXPECT_EQ(file.get_as<bool>("app", "s", "flag"), true);
  EXPECT_EQ(file.get_as<int>("app", "s", "none"), std::nullopt);

  // The whole text must be a value of the requested type: no leading space, no trailing
  // characters. Well-formed numbers that do not fit get the range message instead: 2147483648 is
  // one past the largest int, 256 one past the largest unsigned char. "-1" read as unsigned counts
  // as not a number of that type, not as out of range.
  const struct {
    const char* text;
    int which;         // 0 int, 1 unsigned char, 2 double, 3 bool
    const char* says;  // what the refusal tells a person
  } refused[] = {
      {"12abc", 0, "is not an integer"},
      {" 12", 0, "is not an integer"},
      {"", 0, "is not an integer"},
      {"1.5", 0, "is not an integer"},
      {"2147483648", 0, "is out of range for this integer type (-2147483648 to 2147483647)"},
      {"256", 1, "is out of range for this unsigned integer type (0 to 255)"},
      {"-1", 1, "is not an unsigned integer"},
      {"1e", 2, "is not a floating-point number"},
      {"nan(", 2, "is not a floating-point number"},
      {"1e400", 2, "is out of range for this floating-point number type (-1.7976931348623157e+308"},
      {"1", 3, "is not a bool (true or false)"},
      {"True", 3, "is not a bool (true or false)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    // Storing the text succeeds, since it is written as a plain string. The refusal comes only
    // from the typed read below.
    file.set("app", "s", "text", c.text);
    const error thrown = Thrown([&] {
      // The type is a template argument and must be known at compile time, so the table's number
      // is turned into a call here.
      switch (c.which) {
        case 0:
          file.get_as<int>("app", "s", "text");
          break;
        case 1:
          file.get_as<unsigned char>("app", "s", "text");
          break;
        case 2:
          file.get_as<double>("app", "s", "text");
          break;
        default:
          file.get_as<bool>("app", "s", "text");
          break;
      }
    });
    EXPECT_NE(std::string(thrown.what()).find(c.says), std::string::npos) << thrown.what();
    // Malformed and out-of-range texts share the type mismatch code 13, so only the message tells
    // them apart.
    EXPECT_EQ(thrown.code(), std::error_code(13, error_category()));
  }
}

TEST(SettingsFile, ListsAndErasesEachLevel) {
  TempDir dir;
  settings_file file(dir.File("s.xml"));
  file.set("a", "one", "k1", "v1");
  file.set("a", "one", "k2", "v2");
  file.set("a", "two", "k", "v");
  file.set("b", "s", "k", "v");
  EXPECT_EQ(file.applications(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(file.sections("a"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(file.entries("a", "one"),
            (std::vector<std::pair<std::string, std::string>>{{"k1", "v1"}, {"k2", "v2"}}));
  // Listing a section that does not exist gives an empty list, not an error.
  EXPECT_TRUE(file.entries("a", "none").empty());

  // A blank name, or one of slashes alone, must not widen an erase or reach another level.
  for (const char* blank : {"", "  ", "/", "//", " / "}) {
    SCOPED_TRACE(std::string("'") + blank + "'");
    // RequireNamed refuses the name before the store is called. Passed on, a blank section would
    // mean the whole application "a", and a blank key the whole section "one".
    EXPECT_EQ(Thrown([&] { file.erase("a", blank); }).code().value(), 5);
    EXPECT_EQ(Thrown([&] { file.erase("a", "one", blank); }).code().value(), 5);
  }
  // For these calls the refusal comes from the store, with the same code 5. The key "one/k1"
  // spells a real path: if a name made of slashes were simply skipped, get() would read k1 of
  // section "one" and set() would overwrite it.
  for (const char* slashes : {"/", "//", " / "}) {
    SCOPED_TRACE(std::string("'") + slashes + "'");
    EXPECT_EQ(Thrown([&] { file.erase(slashes); }).code().value(), 5);
    EXPECT_EQ(Thrown([&] { file.get("a", slashes, "one/k1"); }).code().value(), 5);
    EXPECT_EQ(Thrown([&] { file.set(slashes, "a", "one/k1", "x"); }).code().value(), 5);
    EXPECT_EQ(Thrown([&] { file.sections(slashes); }).code().value(), 5);
  }
  EXPECT_EQ(file.get("a", "", "one"), std::nullopt);  // a section is no key
  EXPECT_FALSE(file.contains("a", "", "one"));
  // erase() returns whether something was removed, so repeating the same call gives false.
  EXPECT_TRUE(file.erase("a", "one", "k1"));
  EXPECT_FALSE(file.erase("a", "one", "k1"));
  EXPECT_TRUE(file.erase("a", "two"));
  EXPECT_TRUE(file.erase("b"));
  EXPECT_FALSE(file.erase("b"));
  const settings_file reread(dir.File("s.xml"));
  EXPECT_EQ(reread.applications(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(reread.sections("a"), (std::vector<std::string>{"one"}));
  EXPECT_EQ(reread.get("a", "one", "k2"), "v2");
}

TEST(SettingsBatch, SavesOnceAtTheEndAndNothingWhenTheScopeThrows) {
  TempDir dir;
  settings_file file(dir.File("s.xml"));
  const std::string empty = ReadFile(dir.File("s.xml"));
  {
    batch changes(file);
    for (int i = 0; i < 20; ++i) file.set("app", "s", "k" + std::to_string(i), i);
    EXPECT_EQ(ReadFile(dir.File("s.xml")), empty);  // nothing written before the end
    // Reads inside the batch already see the pending values, because they come from the store's
    // memory and not from the file.
    EXPECT_EQ(file.get_as<int>("app", "s", "k7"), 7);
  }
  // The batch's destructor has committed at the closing brace. The temporary object reads the file
  // again, so this checks the disk.
  EXPECT_EQ(settings_file(dir.File("s.xml")).get("app", "s", "k19"), "19");

  const std::string saved = ReadFile(dir.File("s.xml"));
  // The throw raises the count of uncaught exceptions above the one the batch noted when it was
  // built, so its destructor reads the file again instead of committing.
  EXPECT_THROW(
      {
        batch changes(file);
        file.set("app", "s", "k0", "changed");
        throw std::runtime_error("abandoned");
      },
      std::runtime_error);
  EXPECT_EQ(ReadFile(dir.File("s.xml")), saved);
  EXPECT_EQ(file.get("app", "s", "k0"), "0");  // the abandoned change is gone from memory too

  file.set("app", "s", "after", "1");  // saved at once again
  EXPECT_EQ(settings_file(dir.File("s.xml")).get("app", "s", "after"), "1");
}

TEST(SettingsBatch, OneBatchAtATimeSoAnInnerOneCannotWriteForAnAbandonedOuter) {
  TempDir dir;
  settings_file file(dir.File("s.xml"));
  const std::string empty = ReadFile(dir.File("s.xml"));
  // The inner constructor finds AutoSave already off and throws 5. Thrown() catches that, so the
  // outer batch stays open until the runtime_error abandons it. The inner object was never
  // completed, so its destructor does not run and cannot commit the outer's change.
  EXPECT_THROW(
      {
        batch outer(file);
        file.set("app", "s", "outer", "1");
        EXPECT_EQ(Thrown([&] { batch inner(file); }).code().value(), 5);
        throw std::runtime_error("abandoned");
      },
      std::runtime_error);
  EXPECT_EQ(ReadFile(dir.File("s.xml")), empty);
  {
    batch again(file);  // the abandoned batch is over
    file.set("app", "s", "k", "v");
  }
  EXPECT_EQ(settings_file(dir.File("s.xml")).get("app", "s", "k"), "v");
}

TEST(SettingsBatch, ACommitThatFailsThrowsAndKeepsTheChanges) {
  TempDir dir;
  const std::string folder = dir.File("folder");
  std::filesystem::create_directory(folder);
  settings_file file(folder + "/s.xml");
  batch changes(file);
  file.set("app", "s", "k", "v");
  // Kept because remove_all deletes the file. This copy lacks the pending key, so the final check
  // can pass only through the second commit.
  const std::string original = ReadFile(folder + "/s.xml");
  std::filesystem::remove_all(folder);
  WriteFile(folder, "");  // the save has nowhere to go
  // commit() saves before it turns AutoSave on and marks the batch ended. A failed save skips both
  // steps, leaving the batch open and its changes in memory for another commit().
  EXPECT_NE(Thrown([&] { changes.commit(); }).code().value(), 0);
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  WriteFile(folder + "/s.xml", original);
  changes.commit();
  EXPECT_EQ(settings_file(folder + "/s.xml").get("app", "s", "k"), "v");
}

// A batch saves all of its changes or none: when the save at the end of its scope fails, it
// throws and its changes are dropped, and the object collects no more: it saves each change at
// once again, or, when its file could not even be read again, throws on every call.
TEST(SettingsBatch, AFailedSaveAtTheEndDropsTheChangesAndLeavesNoBatchOpen) {
  const struct {
    const char* cause;
    bool broken;  // else the disk is full
  } cases[] = {{"a disk that is full", false}, {"a file another writer made unloadable", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    TempDir dir;
    const std::string path = dir.File("s.xml");
    settings_file file(path);
    file.set("app", "s", "k", "saved");
    std::optional<testing::FileSizeLimit> disk_full;
    const error failure = Thrown([&] {
      batch changes(file);
      file.set("app", "s", "k", std::string(4000, 'x'));
      file.set("app", "s", "new", "dropped");
      if (c.broken) {
        WriteFile(path, "<vantry><app>");
      } else {
        disk_full.emplace(1024);
      }
    });
    disk_full.reset();
    EXPECT_NE(
        std::string(failure.what()).find("the batch's changes were not saved and are dropped"),
        std::string::npos)
        << failure.what();
    if (c.broken) {
      for (const error& later :
           {Thrown([&] { file.set("app", "s", "after", "1"); }),
            Thrown([&] { file.get("app", "s", "k"); }), Thrown([&] { batch again(file); })}) {
        EXPECT_EQ(later.code().value(), 5);
        EXPECT_NE(std::string(later.what()).find("holds no file"), std::string::npos)
            << later.what();
      }
      EXPECT_EQ(ReadFile(path), "<vantry><app>");
      continue;
    }
    EXPECT_EQ(file.get("app", "s", "k"), "saved");
    EXPECT_FALSE(file.contains("app", "s", "new"));
    file.set("app", "s", "after", "1");  // saved at once
    {
      batch again(file);
      file.set("app", "s", "batched", "2");
    }
    const settings_file reread(path);
    EXPECT_EQ(reread.get("app", "s", "k"), "saved");
    EXPECT_FALSE(reread.contains("app", "s", "new"));
    EXPECT_EQ(reread.get("app", "s", "after"), "1");
    EXPECT_EQ(reread.get("app", "s", "batched"), "2");
  }
}

// A batch unwound by an exception reads its file again from where it was opened, not the file
// its relative name names after a change of the working folder.
TEST(SettingsBatch, AScopeUnwoundAfterAChangeOfFolderKeepsTheObjectOnItsOwnFile) {
  TempDir dir;
  const std::filesystem::path mine = dir.path() / "mine", other = dir.path() / "other";
  std::filesystem::create_directories(mine);
  std::filesystem::create_directories(other);
  const std::string others = "<vantry><app><s><k>other folder</k></s></app></vantry>";
  WriteFile((other / "s.xml").string(), others);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(mine);
  settings_file file("s.xml");
  file.set("app", "s", "k", "mine");
  EXPECT_THROW(
      {
        batch changes(file);
        file.set("app", "s", "k", "dropped");
        std::filesystem::current_path(other);
        throw std::runtime_error("abandoned");
      },
      std::runtime_error);
  EXPECT_EQ(file.get("app", "s", "k"), "mine");
  file.set("app", "s", "after", "1");
  std::filesystem::current_path(before);
  EXPECT_EQ(ReadFile((other / "s.xml").string()), others);
  const settings_file reread(mine / "s.xml");
  EXPECT_EQ(reread.get("app", "s", "k"), "mine");
  EXPECT_EQ(reread.get("app", "s", "after"), "1");
}

TEST(SettingsBatch, FollowsTheFileThroughAMoveAndSavesWhatItsObjectsLeftBehind) {
  TempDir dir;
  const std::string path = dir.File("s.xml");
  // An optional lets the object be filled inside the batch's scope, outlive it, and later be
  // destroyed on demand with reset().
  std::optional<settings_file> moved;
  {
    settings_file file(path);
    batch changes(file);
    file.set("app", "s", "before", "1");
    // The batch holds its own shared pointer to the store and a copy of the path, so it does not
    // depend on the object it was opened on. AutoSave stays off in the store that moves across, so
    // "during" is pending just like "before".
    moved.emplace(std::move(file));
    moved->set("app", "s", "during", "2");
    EXPECT_EQ(Thrown([&] { batch second(*moved); }).code().value(), 5);  // still the one batch
    EXPECT_FALSE(settings_file(path).contains("app", "s", "before"));
  }
  moved->set("app", "s", "after", "3");  // saved at once again
  const settings_file reread(path);
  for (const char* key : {"before", "during", "after"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(reread.contains("app", "s", key));
  }
  { batch again(*moved); }  // the moved-to object can open a batch of its own

  // An object moved over, or gone, while its batch is open: the batch still saves its changes.
  const std::string other = dir.File("other.xml");
  {
    settings_file target(path);
    batch changes(target);
    target.set("app", "s", "moved-over", "4");
    // The assignment gives target another store, with AutoSave on. The batch alone now keeps the
    // old store alive, and it saves "moved-over" to the first path at the closing brace.
    target = settings_file(other);
    target.set("app", "s", "new-file", "5");  // saved at once: this file has no batch
    EXPECT_TRUE(settings_file(other).contains("app", "s", "new-file"));
  }
  EXPECT_EQ(settings_file(path).get("app", "s", "moved-over"), "4");
  {
    batch changes(*moved);
    moved->set("app", "s", "gone", "6");
    moved.reset();
  }
  EXPECT_EQ(settings_file(path).get("app", "s", "gone"), "6");
}

TEST(SettingsFile, AMovedFromFileThrowsInsteadOfSharing) {
  TempDir dir;
  settings_file first(dir.File("s.xml"));
  settings_file second(std::move(first));
  second.set("app", "s", "k", "v");
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from object is what is tested
  EXPECT_EQ(Thrown([&] { first.get("app", "s", "k"); }).code().value(), 5);
}

}  // namespace
}  // namespace vantry
