// shlwapi's PathFileExistsA through the UTF-8 face of the shell routines: files, folders and
// missing paths, and names the system code page holds only approximately, which must never be
// taken for the name they approximate, and paths longer than the shell routine sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/path.h"

namespace vantry::shell {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(PathFileExistsA, FilesFoldersAndNamesOutsideTheCodePage) {
  const fs::path dir =
      fs::temp_directory_path() / ("vantry_shell_" + std::to_string(::GetCurrentProcessId()));
  // Two folders of 120 characters make a path longer than MAX_PATH.
  const std::u8string deep = std::u8string(120, u8'a') + u8"/" + std::u8string(120, u8'b');
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / fs::path(deep));
  for (const std::u8string& name :
       {std::u8string(u8"file.xml"), std::u8string(u8"caf\u00e9.xml"),
        std::u8string(u8"\u03a9mega.xml"), std::u8string(u8"\u4e2d\u6587.xml"),
        std::u8string(u8"Omicron.xml"), deep + u8"/file.xml"}) {
    std::ofstream(dir / fs::path(name)) << "<vantry/>";
  }
  const struct {
    std::u8string name;
    int exists;
  } cases[] = {
      {u8"file.xml", 1},
      {u8"folder", 1},
      {u8"caf\u00e9.xml", 1},   // held exactly by the code page
      {u8"\u03a9mega.xml", 1},  // not held: asked through the wide routine
      {u8"\u4e2d\u6587.xml", 1},
      {u8"Omega.xml", 0},         // what a best-fit conversion of the one above would ask for
      {u8"\u03a9micron.xml", 0},  // a best fit would find Omicron.xml
      {u8"missing.xml", 0},
      {deep + u8"/file.xml", 1},  // beyond MAX_PATH: asked in the "\\?\" form
      {deep, 1},
      {deep + u8"/missing.xml", 0},
  };
  for (const auto& c : cases) {
    const std::string path = Utf8(dir / fs::path(c.name));
    SCOPED_TRACE(path);
    EXPECT_EQ(PathFileExistsA(path.c_str()), c.exists);
  }
  EXPECT_EQ(PathFileExistsA(""), 0);
  EXPECT_EQ(PathFileExistsA(nullptr), 0);
  // The standard library cannot walk the long tree: shortened, it goes with the rest.
  fs::rename(dir / std::u8string(120, u8'a'), dir / "short");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantry::shell
