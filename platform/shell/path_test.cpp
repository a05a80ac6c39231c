// PathFileExistsA on real files, folders, links and missing paths in a temporary folder.
#include "platform/shell/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantry::shell {
namespace {

TEST(PathFileExistsA, TrueForExistingObjectsFollowingLinks) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir =
      std::filesystem::temp_directory_path() / ("vantry_shell_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  // The unnamed stream is destroyed at the end of the statement, so the file is closed before any
  // check.
  std::ofstream(dir / "file.xml") << "<vantry/>";
  std::ofstream(dir / "caf\xC3\xA9.xml") << "";
  std::filesystem::create_symlink(dir / "file.xml", dir / "link");
  // gone.xml is never created: the link itself exists, but stat() fails on its target, hence the 0
  // below.
  std::filesystem::create_symlink(dir / "gone.xml", dir / "dangling");

  const struct {
    std::string path;
    int exists;
  } cases[] = {
      {(dir / "file.xml").string(), 1},
      {(dir / "folder").string(), 1},
      {(dir / "folder").string() + "/", 1},
      {(dir / "caf\xC3\xA9.xml").string(), 1},
      {(dir / "link").string(), 1},
      {"/dev/null", 1},
      {(dir / "missing.xml").string(), 0},
      {(dir / "file.xml").string() + "/", 0},  // a file is not a folder
      {(dir / "dangling").string(), 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // EXPECT rather than ASSERT, so a failed case still reaches the clean-up below.
    EXPECT_EQ(PathFileExistsA(c.path.c_str()), c.exists);
  }
  std::filesystem::remove_all(dir);
}

// Null needs its own test, since the std::string in the table above cannot hold it.
TEST(PathFileExistsA, NullIsMissing) { EXPECT_EQ(PathFileExistsA(nullptr), 0); }

}  // namespace
}  // namespace vantry::shell
