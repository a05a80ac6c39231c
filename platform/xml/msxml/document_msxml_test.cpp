// What the document service does over the platform's XML document object where that object
// answers its own way: parse errors as it reports them, saves it cannot write faithfully, paths
// that are not files, node lists kept past many selections, and what a save keeps of the file it
// replaces or leaves when it fails.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/xml/document.h"
#include "tests/testing/temp_dir.h"

namespace vantry::xml {
namespace {

using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(MsxmlDocument, FailedLoadsKeepTheObjectsErrorAndEmptyTheDocument) {
  TempDir folder;
  std::filesystem::create_directory(folder.path() / "dir");
  WriteFile(folder.File("ok.xml"), "<r><k/></r>");
  WriteFile(folder.File("empty.xml"), "");
  WriteFile(folder.File("bad.xml"), "<r>\n  <a>\n    <b></a>\n</r>\n");
  WriteFile(folder.File("two.xml"), "<r/><r/>");
  // The object would drop what follows a NUL, and read a file whose declaration contradicts
  // its mark: both are refused before it sees them.
  WriteFile(folder.File("nul_after_root.xml"), std::string("<r/>\0<!-- junk -->", 17));
  WriteFile(folder.File("nul_in_text.xml"), std::string("<r>\n<k>a\0b</k></r>", 19));
  WriteFile(folder.File("nul_utf16.xml"), std::string("\xFF\xFE<\0r\0/\0>\0\0\0", 12));
  const std::string declared_utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>";
  std::string utf16_declared_utf8 = "\xFF\xFE";
  for (const char c : declared_utf8) utf16_declared_utf8 += std::string{c, '\0'};
  WriteFile(folder.File("utf16_declared_utf8.xml"), utf16_declared_utf8);
  WriteFile(folder.File("mark_declared_latin1.xml"),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>");
  const struct {
    std::string path;
    bool names_the_file;  // read errors are ours; parse errors are the object's own
  } cases[] = {
      {folder.File("missing.xml"), true},
      {folder.File("dir"), true},
      {"http://127.0.0.1:9/x.xml", true},  // a URL is no file: nothing is fetched
      {folder.File("empty.xml"), false},
      {folder.File("bad.xml"), false},
      {folder.File("two.xml"), false},
      {folder.File("nul_after_root.xml"), true},
      {folder.File("nul_in_text.xml"), true},
      {folder.File("nul_utf16.xml"), true},
      {folder.File("utf16_declared_utf8.xml"), true},
      {folder.File("mark_declared_latin1.xml"), true},
  };
  auto doc = CreateDocument("MSXML2.DOMDocument");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(doc->Load(folder.File("ok.xml")));
    EXPECT_EQ(doc->parse_error().error_code, 0);
    EXPECT_FALSE(doc->Load(c.path));
    EXPECT_LT(doc->parse_error().error_code, 0);  // a failure status
    EXPECT_FALSE(doc->parse_error().reason.empty());
    if (c.names_the_file) {
      EXPECT_THAT(doc->parse_error().reason, HasSubstr(c.path));
    }
    EXPECT_FALSE(doc->DocumentElement());
  }
}

// Some versions of the object write UTF-8 bytes under any declaration. A save then either
// writes a file that reads back as the same text or fails and leaves the old file whole.
TEST(MsxmlDocument, SavesInADeclaredEncodingAreFaithfulOrRefused) {
  TempDir folder;
  const std::string file = folder.File("latin1.xml");
  const std::string old =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r><k>caf\xE9</k></r>\n";
  WriteFile(file, old);
  auto doc = CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(doc->Load(file));
  const Node k = doc->DocumentElement().SelectNodes("/*/k").at(0);
  for (const std::string value : {"plain", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"}) {
    SCOPED_TRACE(value);
    k.SetText(value);
    const std::string before = ReadFile(file);
    try {
      doc->Save(file);
      auto reloaded = CreateDocument("MSXML2.DOMDocument");
      ASSERT_TRUE(reloaded->Load(file));
      EXPECT_EQ(reloaded->DocumentElement().SelectNodes("/*/k").at(0).Text(), value);
    } catch (const runtime::RaisedError& error) {
      EXPECT_THAT(error.Description, HasSubstr(file));
      EXPECT_EQ(ReadFile(file), before);
    }
  }
  // Text in ASCII is written faithfully by every version.
  k.SetText("plain");
  EXPECT_NO_THROW(doc->Save(file));
}

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

TEST(MsxmlDocument, ASaveKeepsHiddenAndSystemAttributesAndAFailedOneLeavesNothingBeside) {
  TempDir folder;
  const std::string file = folder.File("s.xml");
  WriteFile(file, "<r><k>old</k></r>");
  const DWORD marked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(::SetFileAttributesW(Wide(file).c_str(), marked));
  auto doc = CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(doc->Load(file));
  const Node k = doc->DocumentElement().SelectNodes("/*/k").at(0);
  k.SetText("new");
  doc->Save(file);
  EXPECT_EQ(::GetFileAttributesW(Wide(file).c_str()) & marked, marked);
  EXPECT_EQ(ReadFile(file), "<r><k>new</k></r>\n");

  // Another program holds the file open without letting it be renamed, as viewers do.
  const HANDLE viewer = ::CreateFileW(Wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  k.SetText("refused");
  EXPECT_THROW(doc->Save(file), runtime::RaisedError);
  ::CloseHandle(viewer);
  EXPECT_EQ(ReadFile(file), "<r><k>new</k></r>\n");

  // A read-only file is refused too, though the system would let it be renamed aside.
  ASSERT_TRUE(::SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(doc->Save(file), runtime::RaisedError);
  EXPECT_EQ(ReadFile(file), "<r><k>new</k></r>\n");
  EXPECT_TRUE(::SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(MsxmlDocument, ListsFromLongAgoGoOutOfDateInsteadOfDangling) {
  TempDir folder;
  WriteFile(folder.File("in.xml"), "<r><k>v</k></r>");
  auto doc = CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(doc->Load(folder.File("in.xml")));
  const Node root = doc->DocumentElement();
  const NodeList first = root.SelectNodes("/*/k");
  const Node kept = first.at(0);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(root.SelectNodes("/*/k").at(0).Text(), "v");
  EXPECT_THROW(first.at(0), runtime::RaisedError);
  EXPECT_EQ(kept.Text(), "v");  // references stay valid
  EXPECT_EQ(root.SelectNodes("/*/k").at(0).Text(), "v");
}

}  // namespace
}  // namespace vantry::xml
