// The Windows save's temporary files: named as the Linux build names its own, so long target
// names save; held locked while written; and those a killed writer of either build left are
// removed by the next save, while a live writer's and files of another shape stay. Under Wine.
#include "platform/fs/temporary_file_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs/file_lock.h"
#include "platform/fs/save_names.h"
#include "platform/xml/document.h"
#include "tests/testing/temp_dir.h"

namespace vantry::fs {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Saves `path` with the key k set to `value`, under the file's lock, as the store does.
void SaveKey(const std::string& path, const std::string& value) {
  const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
  auto doc = xml::CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(doc->Load(path));
  doc->DocumentElement().SelectNodes("/*/k").at(0).SetText(value);
  ASSERT_TRUE(doc->Save(path, lock));
}

TEST(WindowsTemporaryFile, NamesUpToTheLongestAFolderTakesSave) {
  for (const std::size_t length : {200u, 201u, 238u, 255u}) {
    SCOPED_TRACE(length);
    TempDir folder;
    const std::string path = folder.File(std::string(length - 4, 'n') + ".xml");
    WriteFile(path, "<r><k>old</k></r>");
    SaveKey(path, "new");
    SaveKey(path, "newer");
    EXPECT_EQ(ReadFile(path), "<r><k>newer</k></r>\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  }
}

TEST(WindowsTemporaryFile, ASaveRemovesTemporariesWhoseWriterIsGoneAndNoOthers) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r><k>old</k></r>");
  const std::string dead = folder.File(TemporaryName("s.xml", 4242, 17));
  WriteFile(dead, "<r><k>a killed save's copy</k></r>");
  const std::string other = folder.File(TemporaryName("t.xml", 4242, 18));
  WriteFile(other, "another file's");
  const std::string unlike = folder.File(".s.xml.4242.x.tmp");
  WriteFile(unlike, "not of the shape");
  {
    const TemporaryFile live = CreateTemporary(path, nullptr);
    const std::string live_name = std::filesystem::path(live.name()).filename().string();
    EXPECT_TRUE(IsTemporaryOf(live_name, "s.xml")) << live_name;
    SaveKey(path, "new");
    EXPECT_TRUE(std::filesystem::exists(live.name()));  // its writer holds it
  }
  EXPECT_EQ(ReadFile(path), "<r><k>new</k></r>\n");
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(unlike));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3);
}

}  // namespace
}  // namespace vantry::fs
