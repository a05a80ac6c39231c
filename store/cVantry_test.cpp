// Binding a store to a settings file: load, create, refuse, and what every failure leaves behind.
#include "store/cVantry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "tests/testing/file_size_limit.h"
#include "tests/testing/on_windows.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

using runtime::RaisedError;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::WriteFile;

// Opens stores on files that exist, are missing, are broken or cannot be named, and checks both
// the instance and the disk afterwards. Refused opens go through OpenFailure, which hands back the
// raised error for its fields to be checked, after making sure that the store is closed and has no
// file name. If the open succeeds against expectation, it records a failure and returns an empty
// error, so the caller's checks still run. Tests of successful opens use the store directly and
// read the file back as bytes.
RaisedError OpenFailure(cVantry& store, const std::string& path, bool create) {
  try {
    store.OpenXMLFile(path, create);
  } catch (const RaisedError& error) {
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.Filename(), "");
    return error;
  }
  ADD_FAILURE() << "OpenXMLFile(" << path << ") succeeded";
  return {0, "", ""};
}

class OpenXMLFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  cVantry store_;
};

TEST_F(OpenXMLFileTest, LoadsAnExistingFileWhateverItsRootIsCalled) {
  const std::string path = dir_.File("app.xml");
  WriteFile(path, "<settings><a><s><k>v</k></s></a></settings>");
  EXPECT_TRUE(store_.OpenXMLFile(path, false));
  EXPECT_TRUE(store_.IsOpen());
  EXPECT_EQ(store_.Filename(), path);
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), "v");
  // Opening alone must not save: a rewrite would show here, for example as an added declaration or
  // line end.
  EXPECT_EQ(ReadFile(path), "<settings><a><s><k>v</k></s></a></settings>");
}

TEST_F(OpenXMLFileTest, CreatesAMissingFileWithAnEmptyRootByDefault) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "the XML document object writes a new file without a declaration";
  const std::string path = dir_.File("new.xml");
  EXPECT_TRUE(store_.OpenXMLFile(path));
  EXPECT_TRUE(store_.IsOpen());
  const std::string content = ReadFile(path);
  EXPECT_THAT(content, HasSubstr("<vantry/>"));
  EXPECT_THAT(content, ::testing::StartsWith("<?xml"));

  cVantry again;
  // Opened without leave to create, so this succeeds only if the first instance really wrote the
  // file, and the unchanged content shows that it was loaded and not made anew.
  EXPECT_TRUE(again.OpenXMLFile(path, false));
  EXPECT_EQ(ReadFile(path), content);
}

TEST_F(OpenXMLFileTest, RefusesAMissingFileWithoutCreate) {
  const std::string path = dir_.File("missing.xml");
  const RaisedError error = OpenFailure(store_, path, false);
  EXPECT_EQ(error.Number, runtime::kFileNotFound);
  EXPECT_EQ(error.Description, "File not found");
  EXPECT_FALSE(std::filesystem::exists(path));
  // The store is closed after the refusal, so the read gives the empty text and not the default,
  // which is kept for a key missing from an open file.
  EXPECT_EQ(store_.GetSetting("a", "s", "k", "default"), "");
}

TEST_F(OpenXMLFileTest, AFileWhosePathIsBeyondTheShortLimitIsFoundAndNeverCreatedOver) {
  // Longer than the 260 characters older file routines of some platforms see.
  const std::string folder = dir_.File(std::string(120, 'a')) + "/" + std::string(120, 'b');
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/app.xml";
  // The two folder names, the slash between them and "/app.xml" come to 120 + 1 + 120 + 8 = 249
  // characters. The temporary folder has to supply the rest, which this line checks.
  ASSERT_GT(path.size(), 260u);
  {
    cVantry writer;
    ASSERT_TRUE(writer.OpenXMLFile(path));
    writer.SaveSetting("a", "s", "k", "kept");
  }
  // The pass with create set is the one that could do harm: if the file were taken for missing, an
  // empty root would be written over it and k would be lost.
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create);
    cVantry reader;
    EXPECT_TRUE(reader.OpenXMLFile(path, create));
    EXPECT_EQ(reader.GetSetting("a", "s", "k"), "kept");
  }
  // Some standard libraries cannot walk such a tree: shortened, it is removed with the rest.
  std::filesystem::rename(dir_.File(std::string(120, 'a')), dir_.File("short"));
}

TEST_F(OpenXMLFileTest, AMissingFileRaisesThePlatformTextsEvenFromACallersHandler) {
  // A caller may open a fallback file while it handles a failure of its own; that failure is not
  // the store's, so none of its fields may reach error 53.
  const std::string path = dir_.File("missing.xml");
  try {
    // Every field is given a value of its own, so one carried over from this error into the
    // store's would show up in the checks below.
    throw RaisedError(99, "Caller", "the caller's own failure", "caller.chm", 5);
  } catch (const RaisedError&) {
    const RaisedError error = OpenFailure(store_, path, false);
    EXPECT_EQ(error.Number, runtime::kFileNotFound);
    EXPECT_EQ(error.Source, runtime::kDefaultSource);
    EXPECT_EQ(error.Description, "File not found");
    EXPECT_EQ(error.HelpFile, "");
    EXPECT_EQ(error.HelpContext, 0);
  }
}

TEST_F(OpenXMLFileTest, ReportsTheParseErrorOfAMalformedFile) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "Wine's XML document object gives every parse error the reason \"error\", "
                    "without line or column";
  const std::string path = dir_.File("bad.xml");
  // The a element is still open when the root's end tag comes on the third line, which is where
  // the parse error is expected.
  WriteFile(path, "<vantry>\n  <a>\n</vantry>\n");
  // Creating is allowed here, yet a file that exists but cannot be parsed must be reported and not
  // replaced by an empty one.
  const RaisedError error = OpenFailure(store_, path, true);
  EXPECT_NE(error.Number, 0);
  EXPECT_EQ(error.Source, "XMLFilename");
  EXPECT_THAT(error.Description, HasSubstr("line 3"));
  EXPECT_THAT(error.Description, HasSubstr("column"));
  EXPECT_EQ(ReadFile(path), "<vantry>\n  <a>\n</vantry>\n");  // never rewritten
}

TEST_F(OpenXMLFileTest, ADirectoryCountsAsExistingAndFailsInTheLoad) {
  const RaisedError error = OpenFailure(store_, dir_.path().string(), true);
  // The same source as for a malformed file, so the error comes from loading and not from the
  // check for a missing file.
  EXPECT_EQ(error.Source, "XMLFilename");
  EXPECT_NE(error.Number, 0);
}

TEST_F(OpenXMLFileTest, CreatingInAMissingFolderRaisesTheSaveErrorAndLeavesNoFile) {
  const std::string path = dir_.File("no/such/folder/app.xml");
  const RaisedError error = OpenFailure(store_, path, true);
  EXPECT_EQ(error.Number, runtime::kPathNotFound);
  // The name as the system spells it: on Windows the slashes become backslashes.
  EXPECT_THAT(error.Description, HasSubstr(std::filesystem::path(path).make_preferred().string()));
  // The topmost missing folder is tested, which shows that no part of the path was created on the
  // way to the error.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("no")));
}

TEST_F(OpenXMLFileTest, NamesOfNoFileAreRefusedBeforeAnythingIsCreated) {
  // The system would read a name up to its NUL and open the file named by what precedes it.
  WriteFile(dir_.File("victim.xml"), "<r><keep>1</keep></r>");
  // The first name is built with an explicit length of 5, because "\0.new" taken as a plain
  // literal would end at its NUL and add nothing to the path.
  const struct {
    std::string name;
    const char* cause;
  } cases[] = {
      {dir_.File("victim.xml") + std::string("\0.new", 5), "the file name holds a NUL character"},
      {"", "Bad file name or number: the file name is empty"},
  };
  for (const auto& c : cases) {
    for (const bool create : {false, true}) {
      SCOPED_TRACE(c.cause + std::string(create ? ", creating" : ""));
      const RaisedError error = OpenFailure(store_, c.name, create);
      EXPECT_EQ(error.Number, runtime::kBadFileNameOrNumber);
      EXPECT_THAT(error.Description, HasSubstr(c.cause));
    }
  }
  EXPECT_EQ(ReadFile(dir_.File("victim.xml")), "<r><keep>1</keep></r>");
  // The only entry may be victim.xml: neither pass with create set has left a file under a
  // shortened or altered name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(OpenXMLFileTest, SavesGoToTheFileOpenedWhateverTheWorkingFolderBecomes) {
  std::filesystem::create_directories(dir_.path() / "a");
  std::filesystem::create_directories(dir_.path() / "b");
  WriteFile(dir_.File("a/rel.xml"), "<r><a><s><k>opened</k></s></a></r>");
  WriteFile(dir_.File("b/rel.xml"), "<r><other/></r>");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path() / "a");
  // The name is relative, so it means a/rel.xml only while the working folder is a. The store has
  // to settle the location now, since the folder changes before the save.
  ASSERT_TRUE(store_.OpenXMLFile("rel.xml", false));
  std::filesystem::current_path(dir_.path() / "b");
  store_.SaveSetting("a", "s", "k", "saved");
  std::filesystem::current_path(before);
  // Filename gives back the name as the caller wrote it, although saves go to the location settled
  // at the open.
  EXPECT_EQ(store_.Filename(), "rel.xml");
  // The line feed at the end comes from the save, as the file was written above without one.
  EXPECT_EQ(ReadFile(dir_.File("a/rel.xml")), "<r><a><s><k>saved</k></s></a></r>\n");
  EXPECT_EQ(ReadFile(dir_.File("b/rel.xml")), "<r><other/></r>");
}

TEST_F(OpenXMLFileTest, ReopeningSwitchesFilesAndAFailedReopenCloses) {
  const std::string first = dir_.File("first.xml");
  const std::string second = dir_.File("second.xml");
  WriteFile(first, "<r><a><s><k>1</k></s></a></r>");
  WriteFile(second, "<r><a><s><k>2</k></s></a></r>");
  ASSERT_TRUE(store_.OpenXMLFile(first));
  ASSERT_TRUE(store_.OpenXMLFile(second));
  EXPECT_EQ(store_.Filename(), second);
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), "2");

  // The failed open also lets go of second.xml, which was open and sound. The store does not fall
  // back to it.
  OpenFailure(store_, dir_.File("gone.xml"), false);
  EXPECT_EQ(store_.GetSetting("a", "s", "k", "d"), "");
  // With nothing open this write has nowhere to go: it must neither reach second.xml nor create
  // gone.xml.
  store_.SaveSetting("a", "s", "k", "3");
  EXPECT_EQ(ReadFile(second), "<r><a><s><k>2</k></s></a></r>");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("gone.xml")));
}

TEST_F(OpenXMLFileTest, CreationAfterALoadReplacesOnlyTheRootElement) {
  const std::string loaded = dir_.File("loaded.xml");
  WriteFile(loaded,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE old>\n<!-- kept -->\n"
            "<old><a/></old>\n<?after this?>\n");
  ASSERT_TRUE(store_.OpenXMLFile(loaded));
  const std::string created = dir_.File("created.xml");
  // The missing file is created from the document already in memory: the document type, the
  // comment and the closing instruction are carried over, while the old root gives way to an empty
  // vantry.
  ASSERT_TRUE(store_.OpenXMLFile(created));
  const std::string content = ReadFile(created);
  EXPECT_THAT(content, HasSubstr("<!DOCTYPE old>"));
  EXPECT_THAT(content, HasSubstr("<!-- kept -->"));
  EXPECT_THAT(content, HasSubstr("<?after this?>"));
  EXPECT_THAT(content, HasSubstr("<vantry/>"));
  // The old root's children go with it, so no setting of the first file turns up in the new one.
  EXPECT_THAT(content, ::testing::Not(HasSubstr("<a/>")));
}

TEST_F(OpenXMLFileTest, ReopeningTheSameFileDiscardsUnsavedChanges) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "Windows has no per-process file size limit to make a save fail";
  const std::string path = dir_.File("app.xml");
  ASSERT_TRUE(store_.OpenXMLFile(path));
  store_.SaveSetting("a", "s", "k", "saved");
  {
    // 512 bytes leave room for the small file saved above but not for a value of 4096, so this
    // save fails and the long value stays in memory only.
    const testing::FileSizeLimit limit(512);
    store_.SaveSetting("a", "s", "k", std::string(4096, 'x'));  // too big to save
  }
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), std::string(4096, 'x'));
  // Opening the same path again must read the disk: if the store kept its document because the
  // name is unchanged, the long value would still be there.
  ASSERT_TRUE(store_.OpenXMLFile(path));
  EXPECT_EQ(store_.GetSetting("a", "s", "k"), "saved");
}

}  // namespace
}  // namespace vantry
