// The Windows settings-file lock and change stamps: the lock byte is really taken (probed
// through a handle of its own, as another process would see it), saves replace a locked file,
// a creation leaves no empty file behind, a document tells a file another writer changed, a save
// stamps only a file holding its bytes, and writers and readers of one file at once lose no save
// and always find the file.
#include "platform/fs/file_lock.h"

#include <aclapi.h>
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/raised_error.h"
#include "platform/xml/document.h"
#include "tests/testing/temp_dir.h"

namespace vantry::fs {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Whether another handle could take the byte `offset` of the lock of `path` now, exclusively or
// shared.
// Starts the program of the Linux host that `command` names (a Windows process under Wine can)
// and waits, up to 10 s, until `done` says what it does is done; false where it cannot be
// started or does not get it done.
template <typename Done>
bool RunOnHost(std::wstring command, Done done) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (int look = 0; look < 1000 && !done(); ++look) ::Sleep(10);
  return done();
}

// Whether the owner of the file `path` is another than this process's user.
bool OwnedByAnother(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide(path.begin(), path.end());
  if (::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  HANDLE token = nullptr;
  alignas(SID_AND_ATTRIBUTES) char user[SECURITY_MAX_SID_SIZE + sizeof(SID_AND_ATTRIBUTES)];
  DWORD size = 0;
  const bool another = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) &&
                       ::GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
                       !::EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, owner);
  if (token != nullptr) ::CloseHandle(token);
  ::LocalFree(descriptor);
  return another;
}

// The Linux name of `path` under Wine (its kernel32 tells it); empty on Windows.
std::wstring HostPath(const std::string& path) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return {};
  char* unix_name = to_unix(std::wstring(path.begin(), path.end()).c_str());
  if (unix_name == nullptr) return {};
  const std::string name(unix_name);
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return std::wstring(name.begin(), name.end());
}

bool CouldLock(const std::string& path, bool exclusive,
               std::uint64_t offset = FileLock::kLockOffset) {
  const std::wstring wide(path.begin(), path.end());
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  const bool locked = ::LockFileEx(file, flags, 0, 1, 0, &at) != 0;
  ::CloseHandle(file);
  return locked;
}

TEST(WindowsFileLock, UpdatesAreExclusiveReadsSharedAndSavesReplaceALockedFile) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r><k>old</k></r>");
  {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(lock.created());
    EXPECT_FALSE(CouldLock(path, false));
    auto doc = xml::CreateDocument("MSXML2.DOMDocument");
    ASSERT_TRUE(doc->Load(path));
    doc->DocumentElement().SelectNodes("/*/k").at(0).SetText("new");
    doc->Save(path);
    EXPECT_EQ(ReadFile(path), "<r><k>new</k></r>\n");
  }
  EXPECT_TRUE(CouldLock(path, true));
  {
    const FileLock first = FileLock::Acquire(path, FileLock::Purpose::kRead);
    const FileLock second = FileLock::Acquire(path, FileLock::Purpose::kRead);
    EXPECT_TRUE(first.held() && second.held());
    EXPECT_TRUE(CouldLock(path, false));
    EXPECT_FALSE(CouldLock(path, true));
  }
  EXPECT_FALSE(FileLock::Acquire(folder.File("missing.xml"), FileLock::Purpose::kRead).held());
  EXPECT_FALSE(FileLock::Acquire(folder.path().string(), FileLock::Purpose::kUpdate).held());
}

TEST(WindowsFileLock, AWaitingWriterHoldsOffNewReadersUntilItHasHadTheLock) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r/>");
  auto loading = std::make_unique<FileLock>(FileLock::Acquire(path, FileLock::Purpose::kRead));
  std::atomic<int> order{0}, writer_at{0}, reader_at{0};
  std::thread writer([&] {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
    writer_at = ++order;
  });
  // The writer waits for the load, holding the intent byte.
  for (int look = 0; look < 2000 && CouldLock(path, false, FileLock::kIntentOffset); ++look) {
    ::Sleep(1);
  }
  EXPECT_FALSE(CouldLock(path, false, FileLock::kIntentOffset)) << "the writer shows no intent";
  std::thread reader([&] {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kRead);
    reader_at = ++order;
  });
  ::Sleep(200);
  EXPECT_EQ(order, 0) << "a reader that came after the waiting writer was let in before it";
  loading.reset();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at, 1);
  EXPECT_EQ(reader_at, 2);
}

TEST(WindowsFileLock, AWaiterLocksTheFileThatReplacedTheLockedOne) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r><k>old</k></r>");
  auto doc = xml::CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(doc->Load(path));
  auto holder = std::make_unique<FileLock>(FileLock::Acquire(path, FileLock::Purpose::kUpdate));
  FileLock waited;
  std::thread waiter([&] { waited = FileLock::Acquire(path, FileLock::Purpose::kUpdate); });
  doc->Save(path);  // the locked file is replaced while the waiter waits on it
  holder.reset();
  waiter.join();
  ASSERT_TRUE(waited.held());
  EXPECT_FALSE(CouldLock(path, false));  // the lock is the new file's
}

// Two saves in a row, each step taken by hand: an opener that found the name missing while the
// first save's old file was aside waits on that file's lock; when it gets it, the next save has
// set its own old file aside. That one is not put back in the way of the next save's new file,
// and the opener ends with the lock of the file that save puts in place.
TEST(WindowsFileLock, AnOpenerWaitsOutTheNextSaveAsWellAndPutsNothingInItsWay) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  const std::wstring name(path.begin(), path.end());
  const std::wstring aside = name + L".~vantry-replacing";
  const std::string fresh = folder.File("new.xml");
  // A save's second rename, its new file under the name (never taken from another file), and
  // its third, the old file out of the way of the next save: an open file keeps its name until
  // its last handle closes, so it is renamed before it is removed.
  const auto move_in = [&](const std::string& content) {
    WriteFile(fresh, content);
    return ::MoveFileExW(std::wstring(fresh.begin(), fresh.end()).c_str(), name.c_str(), 0) != 0;
  };
  const auto remove_aside = [&] {
    const std::wstring old = name + L".old";
    return ::MoveFileExW(aside.c_str(), old.c_str(), 0) && ::DeleteFileW(old.c_str());
  };
  WriteFile(path, "<r>1</r>");
  FileLock first = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
  ASSERT_TRUE(::MoveFileExW(name.c_str(), aside.c_str(), 0));
  FileLock waited;
  std::thread opener([&] { waited = FileLock::Acquire(path, FileLock::Purpose::kUpdate); });
  ::Sleep(200);  // the opener finds the name missing and waits on the old file's lock
  EXPECT_TRUE(move_in("<r>2</r>"));
  EXPECT_TRUE(remove_aside());
  FileLock second = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
  EXPECT_TRUE(second.held());
  EXPECT_TRUE(::MoveFileExW(name.c_str(), aside.c_str(), 0));
  first = FileLock();
  ::Sleep(200);  // the opener has the first file's lock now
  EXPECT_TRUE(move_in("<r>3</r>")) << ::GetLastError();
  remove_aside();
  second = FileLock();
  opener.join();
  ASSERT_TRUE(waited.held());
  EXPECT_EQ(ReadFile(path), "<r>3</r>");
  EXPECT_FALSE(CouldLock(path, false));  // the lock is the newest file's
}

TEST(WindowsFileLock, CreationNamesAWholeFileAndRemovesItUnlessSaved) {
  TempDir folder;
  const std::string path = folder.File("new.xml");
  // An update creates a missing file as a creation does: a deleted file is locked too.
  for (const FileLock::Purpose purpose : {FileLock::Purpose::kCreate, FileLock::Purpose::kUpdate}) {
    {
      const FileLock lock = FileLock::Acquire(path, purpose, "<r/>");
      ASSERT_TRUE(lock.held());
      EXPECT_TRUE(lock.created());
      EXPECT_EQ(ReadFile(path), "<r/>");
      EXPECT_FALSE(CouldLock(path, false));
    }
    EXPECT_EQ(::GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  WriteFile(path, "");  // an empty file is no document: created anew
  {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kCreate, "<r/>");
    ASSERT_TRUE(lock.created());
    WriteFile(path, "<saved/>");
  }
  EXPECT_EQ(ReadFile(path), "<saved/>");
  // A file that holds something is read under the shared lock.
  const FileLock again = FileLock::Acquire(path, FileLock::Purpose::kCreate, "<r/>");
  EXPECT_TRUE(again.held());
  EXPECT_FALSE(again.created());
  EXPECT_TRUE(CouldLock(path, false));
}

// A file deleted while another handle has it open stays named until that handle closes (under
// Wine, and on Windows without POSIX deletion): a waiter would lock it, save into it and lose
// the save when it closes. A creation taken back leaves the name free at once.
TEST(WindowsFileLock, ACreationTakenBackLeavesNoFileForAWaiterToSaveInto) {
  TempDir folder;
  const std::string path = folder.File("new.xml");
  const std::wstring wide(path.begin(), path.end());
  HANDLE waiter = INVALID_HANDLE_VALUE;
  {
    const FileLock created = FileLock::Acquire(path, FileLock::Purpose::kUpdate, "<r/>");
    ASSERT_TRUE(created.created());
    waiter = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(waiter, INVALID_HANDLE_VALUE);
  }
  EXPECT_EQ(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  {
    const FileLock next = FileLock::Acquire(path, FileLock::Purpose::kUpdate, "<r/>");
    ASSERT_TRUE(next.held());
    EXPECT_TRUE(next.created());
    WriteFile(path, "<saved/>");
  }
  ::CloseHandle(waiter);
  EXPECT_EQ(ReadFile(path), "<saved/>");
}

TEST(WindowsFileLock, DocumentsTellAFileAnotherWriterChanged) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r><k>1</k></r>");
  auto mine = xml::CreateDocument("MSXML2.DOMDocument");
  EXPECT_TRUE(mine->ChangedOnDisk(path));  // nothing loaded yet
  ASSERT_TRUE(mine->Load(path));
  EXPECT_FALSE(mine->ChangedOnDisk(path));
  auto theirs = xml::CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(theirs->Load(path));
  theirs->DocumentElement().SelectNodes("/*/k").at(0).SetText("2");
  theirs->Save(path);
  EXPECT_TRUE(mine->ChangedOnDisk(path));
  EXPECT_FALSE(theirs->ChangedOnDisk(path));
  mine->Save(path);
  EXPECT_FALSE(mine->ChangedOnDisk(path));
  EXPECT_FALSE(StampOf(folder.File("missing.xml")));
}

// A save takes as its own only the file that holds every byte it wrote: another writer may
// have replaced it before the saver's lock was released. Files of several read pieces.
TEST(WindowsFileLock, AStampNeedsEveryByteTheSaveWrote) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  std::string content(200'000, 'x');
  for (std::size_t i = 0; i < content.size(); i += 97) content[i] = static_cast<char>('a' + i % 26);
  WriteFile(path, content);
  EXPECT_EQ(StampIfHolding(path, content), StampOf(path));
  for (const std::size_t at : {std::size_t{0}, std::size_t{40'000}, content.size() - 1}) {
    std::string other = content;
    other[at] = '#';
    EXPECT_EQ(StampIfHolding(path, other), std::nullopt) << at;
  }
  EXPECT_EQ(StampIfHolding(path, content + "x"), std::nullopt);
  EXPECT_EQ(StampIfHolding(folder.File("missing.xml"), ""), std::nullopt);
}

// What a save that died between its moves leaves (atomic_file_windows.cpp): the old file aside and
// its new file still incoming: put back. After its second move, the new file as well and nothing
// incoming: the older file aside is removed, and never comes back, not even once the new file
// is deleted.
TEST(WindowsFileLock, OnlyAFileASaveLeftAsideBetweenItsMovesIsPutBack) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  const std::string aside = path + ".~vantry-replacing";
  WriteFile(aside, "<r><k>old</k></r>");
  WriteFile(path + ".~vantry-incoming", "<r><k>new</k></r>");
  EXPECT_TRUE(FileLock::Acquire(path, FileLock::Purpose::kRead).held());
  EXPECT_EQ(ReadFile(path), "<r><k>old</k></r>");
  EXPECT_FALSE(std::filesystem::exists(aside));

  WriteFile(aside, "<r><k>older</k></r>");
  auto doc = xml::CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(doc->Load(path));
  doc->DocumentElement().SelectNodes("/*/k").at(0).SetText("new");
  doc->Save(path);
  EXPECT_EQ(ReadFile(path), "<r><k>new</k></r>\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  WriteFile(aside, "<r><k>deleted</k></r>");
  std::filesystem::remove(path);
  {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kCreate, "<r/>");
    EXPECT_TRUE(lock.created());
    EXPECT_EQ(ReadFile(path), "<r/>");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
}

// A file of another user under the aside name (planted: Wine shows a file of another Unix user
// as another owner's) is neither put back nor waited for: the creation goes on beside it.
TEST(WindowsFileLock, AnotherUsersFileUnderTheAsideNameIsIgnored) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  const std::string aside = path + ".~vantry-replacing";
  WriteFile(aside, "<planted/>");
  const std::wstring host = HostPath(aside);
  if (host.empty() ||
      !RunOnHost(L"/bin/chown nobody " + host, [&] { return OwnedByAnother(aside); })) {
    GTEST_SKIP() << "not under Wine";
  }
  const auto start = std::chrono::steady_clock::now();
  {
    const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kCreate, "<r/>");
    EXPECT_TRUE(lock.created());
    EXPECT_EQ(ReadFile(path), "<r/>");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(ReadFile(aside), "<planted/>");
  // A save, which needs the aside name, fails clearly and leaves both files as they are.
  WriteFile(path, "<r><k>old</k></r>");
  const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
  auto doc = xml::CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(doc->Load(path));
  doc->DocumentElement().SelectNodes("/*/k").at(0).SetText("new");
  try {
    doc->Save(path, lock);
    ADD_FAILURE() << "saved with another user's file under the aside name";
  } catch (const runtime::RaisedError& error) {
    EXPECT_NE(error.Description.find("another user's file"), std::string::npos)
        << error.Description;
  }
  EXPECT_EQ(ReadFile(path), "<r><k>old</k></r>");
  EXPECT_EQ(ReadFile(aside), "<planted/>");
}

// A save through a symbolic link (a Linux one, which Wine shows as the file it names) replaces
// the link's target: the link stays a link, and the file it names holds the new content.
TEST(WindowsFileLock, ASaveThroughALinkReplacesItsTarget) {
  TempDir folder;
  std::filesystem::create_directory(folder.path() / "real");
  std::filesystem::create_directory(folder.path() / "app");
  const std::string real = folder.File("real\\s.xml");
  const std::string link = folder.File("app\\s.xml");
  WriteFile(real, "<r><k>old</k></r>");
  const std::wstring host = HostPath(link);
  const auto linked = [&] { return std::filesystem::exists(link); };
  if (!(!host.empty() && RunOnHost(L"/bin/ln -s ../real/s.xml " + host, linked)) &&
      !::CreateSymbolicLinkW(std::wstring(link.begin(), link.end()).c_str(), L"..\\real\\s.xml",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "cannot make a symbolic link";
  }
  {
    const FileLock lock = FileLock::Acquire(link, FileLock::Purpose::kUpdate);
    auto doc = xml::CreateDocument("MSXML2.DOMDocument");
    ASSERT_TRUE(doc->Load(link));
    doc->DocumentElement().SelectNodes("/*/k").at(0).SetText("new");
    ASSERT_TRUE(doc->Save(link, lock));
  }
  EXPECT_EQ(ReadFile(real), "<r><k>new</k></r>\n");
  ASSERT_TRUE(StampOf(link) && StampOf(real));
  EXPECT_EQ(StampOf(link)->file, StampOf(real)->file) << "the link was replaced by a file";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "real"), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "app"), {}), 1);
}

// The store's protocol, thread against thread: a writer locks, reloads a file that changed since
// its last load or save, adds its element and saves. A save that took another writer's file for
// its own would lose that writer's elements; a moment without the file would fail a reader.
TEST(WindowsFileLock, WritersAtOnceLoseNoSaveAndReadersAlwaysFindTheFile) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  WriteFile(path, "<r/>");
  constexpr int kWriters = 3;
  constexpr int kRounds = 40;
  std::atomic<int> writing = kWriters;
  std::atomic<int> unread = 0;
  const auto in_apartment = [](auto body) {
    return [body] {
      ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
      body();
      ::CoUninitialize();
    };
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back(in_apartment([&, w] {
      // Counted out however the writer ends, so the reader stops.
      const std::unique_ptr<std::atomic<int>, void (*)(std::atomic<int>*)> done(
          &writing, [](std::atomic<int>* count) { --*count; });
      auto doc = xml::CreateDocument("MSXML2.DOMDocument");
      for (int i = 0; i < kRounds; ++i) {
        const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
        ASSERT_TRUE(lock.held());
        if (doc->ChangedOnDisk(path)) {
          ASSERT_TRUE(doc->Load(path));
        }
        doc->DocumentElement().AppendChild(
            doc->CreateElement("w" + std::to_string(w) + "_" + std::to_string(i)));
        doc->Save(path);
      }
    }));
  }
  threads.emplace_back(in_apartment([&] {
    auto doc = xml::CreateDocument("MSXML2.DOMDocument");
    while (writing > 0) {
      const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kRead);
      if (!lock.held() || !doc->Load(path)) ++unread;
    }
  }));
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unread, 0);
  auto doc = xml::CreateDocument("MSXML2.DOMDocument");
  ASSERT_TRUE(doc->Load(path));
  EXPECT_EQ(doc->DocumentElement().ChildElements().size(), std::size_t{kWriters * kRounds});
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// Writers of one file while a program that takes no lock deletes it over and over: a save whose
// file vanished locks the name again (creating the file) and saves anew; none fails.
TEST(WindowsFileLock, SavesWhileAnotherProgramDeletesTheFileInALoopNeverFail) {
  TempDir folder;
  const std::string path = folder.File("s.xml");
  const std::wstring wide(path.begin(), path.end());
  WriteFile(path, "<r/>");
  std::atomic<int> writing = 3, failed = 0, deletions = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
      for (int i = 0; i < 30; ++i) {
        try {
          for (int attempt = 0;; ++attempt) {
            const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate, "<r/>");
            auto doc = xml::CreateDocument("MSXML2.DOMDocument");
            // Deleted again since it was locked: an empty root, as the store takes it.
            if (!doc->Load(path)) doc->SetDocumentElement(doc->CreateElement("r"));
            doc->DocumentElement().AppendChild(
                doc->CreateElement("w" + std::to_string(w) + "_" + std::to_string(i)));
            if (doc->Save(path, lock)) break;
            ASSERT_LT(attempt, 1000) << "never saved";
          }
        } catch (const runtime::RaisedError& error) {
          ++failed;
          ADD_FAILURE() << error.Description;
        }
      }
      --writing;
      ::CoUninitialize();
    });
  }
  while (writing > 0) {
    deletions += ::DeleteFileW(wide.c_str()) ? 1 : 0;
    ::Sleep(2);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GT(deletions, 0);
}

}  // namespace
}  // namespace vantry::fs
