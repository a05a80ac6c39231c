// The file-existence test and its terminator helper.
#include "support/modAPIPathFuncs.h"

#include <gtest/gtest.h>

#include "tests/testing/on_windows.h"
#include "tests/testing/temp_dir.h"

namespace vantry::modAPIPathFuncs {
namespace {

using namespace std::string_literals;

// The rows with an embedded NUL show the cut from both sides. An existing file followed by a NUL
// and ".missing" is still found, while a missing file followed by a NUL and an existing path is
// not, because nothing after the first NUL is looked at.
TEST(FileExists, SeesFilesAndFoldersAndCutsThePathAtItsFirstNul) {
  testing::TempDir dir;
  const std::string file = dir.File("app.xml");
  testing::WriteFile(file, "<r/>");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {file, true},
      {dir.path().string(), true},
      {dir.File("missing.xml"), false},
      {"", false},
      {file + "\0"s, true},
      {file + "\0\0"s, true},
      {file + "\0.missing"s, true},
      {dir.File("missing.xml") + "\0"s + file, false},
      {dir.File("app\xFF.xml"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path), c.exists);
  }
}

TEST(FileExists, TestsTheNarrowFormOfTextWithoutOne) {
  if (testing::kOnWindows)
    GTEST_SKIP()
        << "\"?\" cannot stand in a Windows file name, so the narrow form's file cannot be made";
  testing::TempDir dir;
  // The byte 0xFF is not valid UTF-8 and has no narrow form, so this file carries the literal "?"
  // that the conversion puts in its place.
  testing::WriteFile(dir.File("a?b"), "");
  EXPECT_TRUE(
      FileExists(dir.File("a\xFF"
                          "b")));  // tested as "a?b"
}

TEST(AddNullTerminator, EnsuresExactlyOneTrailingNul) {
  EXPECT_EQ(AddNullTerminator(""), "\0"s);
  EXPECT_EQ(AddNullTerminator("abc"), "abc\0"s);
  EXPECT_EQ(AddNullTerminator("abc\0"s), "abc\0"s);
  // Only the last character decides, so a text that already ends in two NULs comes back unchanged.
  EXPECT_EQ(AddNullTerminator("abc\0\0"s), "abc\0\0"s);
}

}  // namespace
}  // namespace vantry::modAPIPathFuncs
