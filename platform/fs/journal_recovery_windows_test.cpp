// The Windows build honours the Linux build's rollback journal: the holder of the lock puts a
// file back from a whole journal of that very file (its inode, which Wine gives as the file
// index), discards a torn or stale one unapplied, and reads no file whose journal it cannot
// settle. Under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fs/file_lock.h"
#include "platform/fs/host_windows.h"
#include "platform/fs/journal_format.h"
#include "platform/fs/save_names.h"
#include "platform/runtime/raised_error.h"
#include "platform/xml/document.h"
#include "tests/testing/temp_dir.h"

namespace vantry::fs {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::uint64_t IndexOf(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  const HANDLE file =
      ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(::GetFileInformationByHandle(file, &info));
  ::CloseHandle(file);
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

TEST(WindowsJournal, TheLockHolderPutsBackOnlyAWholeJournalOfThatVeryFile) {
  const std::string old_bytes = "<r><k>" + std::string(9000, 'B') + "</k></r>";
  // The first page of an in-place save on disk, the rest old: what a power loss may leave.
  const std::string torn = "<r><k>LONGER</k></r>" + old_bytes.substr(4096);
  const struct {
    const char* name;
    std::function<std::string(std::uint64_t inode)> journal;
    bool applied;
    bool settled;  // its settled record left in its place (a Linux save's may be marked)
  } cases[] = {
      {"whole, of this file",
       [&](std::uint64_t inode) { return EncodeJournal(7, inode, old_bytes); }, true, true},
      {"whole, of this file, by the Windows build",
       [&](std::uint64_t inode) { return EncodeJournal(kUnknownDevice, inode, old_bytes); }, true,
       false},
      {"of another file",
       [&](std::uint64_t inode) { return EncodeJournal(7, inode + 1, old_bytes); }, false, false},
      {"cut short",
       [&](std::uint64_t inode) { return EncodeJournal(7, inode, old_bytes).substr(0, 5000); },
       false, false},
  };
  for (const auto purpose : {FileLock::Purpose::kRead, FileLock::Purpose::kUpdate}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (purpose == FileLock::Purpose::kRead ? ", a reader" : ", a writer"));
      TempDir folder;
      const std::string path = folder.File("s.xml");
      WriteFile(path, torn);
      const std::string journal = folder.File(JournalName("s.xml"));
      WriteFile(journal, c.journal(IndexOf(path)));
      {
        const FileLock lock = FileLock::Acquire(path, purpose);
        EXPECT_TRUE(lock.held());
      }
      EXPECT_EQ(ReadFile(path), c.applied ? old_bytes : torn);
      EXPECT_EQ(std::filesystem::exists(journal) ? ReadFile(journal) : "",
                c.settled ? EncodeSettled(IndexOf(path)) : "");
    }
  }
}

TEST(WindowsJournal, AnotherProgramsFileUnderTheJournalsNameIsNeverAppliedNorRemoved) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r><k>old</k></r>");
  const std::string journal = folder.File(JournalName("s.xml"));
  WriteFile(journal, "some other program's file");
  {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
    ASSERT_TRUE(lock.held());
    if (UnderWine()) {
      // The in-place save needs the name, and is refused rather than write over that file.
      auto doc = xml::CreateDocument("MSXML2.DOMDocument");
      ASSERT_TRUE(doc->Load(path));
      EXPECT_THROW((void)doc->Save(path, lock), runtime::RaisedError);
    }
  }
  EXPECT_EQ(ReadFile(path), "<r><k>old</k></r>");
  EXPECT_EQ(ReadFile(journal), "some other program's file");
}

TEST(WindowsJournal, AJournalThatCannotBeReadLeavesTheFileUnread) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r/>");
  // A folder in the journal's place cannot be read as one: the file's state is unknown.
  std::filesystem::create_directory(folder.File(JournalName("s.xml")));
  WriteFile(folder.File(JournalName("s.xml") + "/x"), "x");
  EXPECT_TRUE(FileLock::Acquire(path, FileLock::Purpose::kRead).held());  // no journal: a folder
  std::filesystem::remove_all(folder.File(JournalName("s.xml")));
  WriteFile(folder.File(JournalName("s.xml")), EncodeJournal(7, IndexOf(path), "<old/>"));
  const std::wstring journal = std::filesystem::path(folder.File(JournalName("s.xml"))).wstring();
  // Held open with no sharing: another holder is writing it, so it cannot be judged now.
  const HANDLE busy =
      ::CreateFileW(journal.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  try {
    (void)FileLock::Acquire(path, FileLock::Purpose::kRead);
    ADD_FAILURE() << "read a file whose journal could not be read";
  } catch (const runtime::RaisedError& error) {
    EXPECT_NE(error.Description.find("partly written"), std::string::npos) << error.Description;
  }
  ::CloseHandle(busy);
  EXPECT_EQ(ReadFile(path), "<r/>");
  (void)FileLock::Acquire(path, FileLock::Purpose::kRead);
  EXPECT_EQ(ReadFile(path), "<old/>");
}

// Under Wine no new file can keep the old one's Unix owner, group and mode: a save writes the
// file itself, and leaves no journal once it is done.
TEST(WindowsJournal, UnderWineASaveWritesTheFileItselfAndLeavesNothingBeside) {
  if (!UnderWine()) GTEST_SKIP() << "Windows replaces the file";
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r><k>old</k></r>");
  const std::uint64_t before = IndexOf(path);
  {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
    auto doc = xml::CreateDocument("MSXML2.DOMDocument");
    ASSERT_TRUE(doc->Load(path));
    doc->DocumentElement().SelectNodes("/*/k").at(0).SetText(std::string(10000, 'n'));
    ASSERT_TRUE(doc->Save(path, lock));
  }
  EXPECT_EQ(ReadFile(path), "<r><k>" + std::string(10000, 'n') + "</k></r>\n");
  EXPECT_EQ(IndexOf(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// A Linux save's journal names a mark on the file that Windows cannot clear: the opener that
// puts the file back leaves the settled record in the journal's place, and its own in-place
// saves keep it, so a Linux opener knows the marked file whole.
TEST(WindowsJournal, PuttingBackALinuxSaveLeavesItsSettledRecordWhichLaterSavesKeep) {
  if (!UnderWine()) GTEST_SKIP() << "Windows cannot tell a Linux journal's file";
  TempDir folder;
  const std::string path = folder.File("s.xml");
  const std::string journal = folder.File(JournalName("s.xml"));
  WriteFile(path, "<r><k>to</k>");
  WriteFile(journal, EncodeJournal(7, IndexOf(path), "<r><k>old</k></r>"));
  {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
    EXPECT_EQ(ReadFile(path), "<r><k>old</k></r>");
    EXPECT_EQ(ReadFile(journal), EncodeSettled(IndexOf(path)));
    auto doc = xml::CreateDocument("MSXML2.DOMDocument");
    ASSERT_TRUE(doc->Load(path));
    doc->DocumentElement().SelectNodes("/*/k").at(0).SetText("new");
    ASSERT_TRUE(doc->Save(path, lock));
  }
  EXPECT_EQ(ReadFile(path), "<r><k>new</k></r>\n");
  EXPECT_EQ(ReadFile(journal), EncodeSettled(IndexOf(path)));
  // A record is no interrupted save: a reader takes the file as it is.
  EXPECT_TRUE(FileLock::Acquire(path, FileLock::Purpose::kRead).held());
  EXPECT_EQ(ReadFile(journal), EncodeSettled(IndexOf(path)));
}

// A folder under the aside name is no save's: a creation goes on beside it at once.
TEST(WindowsJournal, AFolderUnderTheAsideNameBlocksNoCreation) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  std::filesystem::create_directory(AsideName(path));
  const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate, "<r/>");
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
}  // namespace vantry::fs
