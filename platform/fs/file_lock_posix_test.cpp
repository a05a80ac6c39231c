// Settings-file locks, across processes and within one, through replacement and creation; and
// the stamps that tell a document its file changed.
#include "platform/fs/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document.h"
#include "tests/testing/temp_dir.h"

namespace vantry::fs {
namespace {

using testing::ReadFile;
using testing::WriteFile;
using Purpose = FileLock::Purpose;

// Whether another open file of `path` finds the byte `offset` of the settings lock held.
bool LockedByOthers(const std::string& path, std::uint64_t offset = FileLock::kLockOffset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(offset);
  probe.l_len = 1;
  EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
  ::close(fd);
  return probe.l_type != F_UNLCK;
}

class FileLockTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::string path_ = dir_.File("app.xml");
};

constexpr int kNoNamespace = 77;

// Forks a process that, once it reads a byte from `go`, takes the lock of `path` for an update
// and writes 'y' to `done`. With `own_namespace` the locker runs in a PID namespace of its own,
// where it cannot see this process; the fork then ends with kNoNamespace when that is not
// allowed. Forked before the test takes its lock: a forked copy of the holder's open file would
// hold the lock too.
pid_t StartLocker(const std::string& path, int go, int done, bool own_namespace) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (own_namespace) {
    if (::unshare(CLONE_NEWPID) != 0) _exit(kNoNamespace);
    const pid_t locker = ::fork();
    if (locker != 0) {
      int status = 0;
      _exit(locker > 0 && ::waitpid(locker, &status, 0) == locker && WIFEXITED(status)
                ? WEXITSTATUS(status)
                : 1);
    }
  }
  char start = 0;
  if (::read(go, &start, 1) != 1) _exit(2);
  const FileLock lock = FileLock::Acquire(path, Purpose::kUpdate);
  _exit(lock.held() && ::write(done, "y", 1) == 1 ? 0 : 1);
}

TEST_F(FileLockTest, AnUpdateWaitsForTheHolderInAnyProcessAndNamespaceOrThisOne) {
  WriteFile(path_, "<r/>");
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t lockers[] = {StartLocker(path_, go[0], done[1], false),
                           StartLocker(path_, go[0], done[1], true)};
  FileLock held = FileLock::Acquire(path_, Purpose::kUpdate);
  ASSERT_TRUE(held.held());
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  std::atomic<bool> thread_locked{false};
  std::thread thread([&] {
    const FileLock lock = FileLock::Acquire(path_, Purpose::kUpdate);
    thread_locked = lock.held();
  });

  pollfd waiting = {done[0], POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "another process got the lock while it was held";
  EXPECT_FALSE(thread_locked) << "another holder in this process got the lock while it was held";
  held = FileLock();
  thread.join();
  EXPECT_TRUE(thread_locked);
  int locked = 0;
  for (const pid_t locker : lockers) {
    int status = 0;
    ASSERT_EQ(::waitpid(locker, &status, 0), locker);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) {
      std::printf("no PID namespace may be made here: that case was not run\n");
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ++locked;
  }
  std::string reports(2, '\0');
  EXPECT_EQ(::read(done[0], reports.data(), reports.size()), locked);
  for (const int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

TEST_F(FileLockTest, AWaiterLocksTheFileThatReplacedTheLockedOne) {
  WriteFile(path_, "<old/>");
  FileLock held = FileLock::Acquire(path_, Purpose::kUpdate);
  std::atomic<bool> waiter_locked{false};
  std::atomic<bool> release{false};
  std::thread waiter([&] {
    const FileLock lock = FileLock::Acquire(path_, Purpose::kUpdate);
    waiter_locked = true;
    while (!release) std::this_thread::yield();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it wait on the old file
  WriteFile(dir_.File("new.xml"), "<new/>");
  std::filesystem::rename(dir_.File("new.xml"), path_);
  EXPECT_FALSE(LockedByOthers(path_));
  held = FileLock();
  while (!waiter_locked) std::this_thread::yield();
  EXPECT_TRUE(LockedByOthers(path_));
  release = true;
  waiter.join();
  EXPECT_FALSE(LockedByOthers(path_));
}

TEST_F(FileLockTest, CreationNamesAWholeFileAndNeverReplacesOne) {
  EXPECT_FALSE(FileLock::Acquire(path_, Purpose::kRead).held());
  EXPECT_FALSE(std::filesystem::exists(path_));
  // An update creates a missing file as a creation does: a deleted file is locked too.
  for (const Purpose purpose : {Purpose::kCreate, Purpose::kUpdate}) {
    SCOPED_TRACE(static_cast<int>(purpose));
    {
      const FileLock created = FileLock::Acquire(path_, purpose, "<r/>");
      EXPECT_TRUE(created.held());
      EXPECT_TRUE(created.created());
      // Named only once it holds its content: a crash here leaves a file that loads.
      EXPECT_EQ(ReadFile(path_), "<r/>");
      EXPECT_TRUE(LockedByOthers(path_));
    }
    // Released before a save replaced it: no file stays behind.
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);
  }

  {
    // An empty file, as a killed creation of an older build left it, is no document: created
    // anew, and kept once a save has written it.
    WriteFile(path_, "");
    const FileLock created = FileLock::Acquire(path_, Purpose::kCreate, "<r/>");
    EXPECT_TRUE(created.created());
    EXPECT_TRUE(LockedByOthers(path_));
    WriteFile(path_, "<saved/>");
  }
  EXPECT_EQ(ReadFile(path_), "<saved/>");
  {
    // One that another program has just cut to length and then writes (cp over the file) is
    // read as it is written, never taken for a missing one.
    WriteFile(path_, "");
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      WriteFile(path_, "<copied/>");
    });
    const FileLock copied = FileLock::Acquire(path_, Purpose::kCreate, "<r/>");
    writer.join();
    EXPECT_TRUE(copied.held());
    EXPECT_FALSE(copied.created());
  }
  EXPECT_EQ(ReadFile(path_), "<copied/>");
  WriteFile(path_, "<saved/>");

  const FileLock existing = FileLock::Acquire(path_, Purpose::kCreate, "<r/>");
  EXPECT_TRUE(existing.held());
  EXPECT_FALSE(existing.created());
  EXPECT_EQ(ReadFile(path_), "<saved/>");

  // Nothing to lock: a folder, or a folder that is missing.
  EXPECT_FALSE(FileLock::Acquire(dir_.path().string(), Purpose::kUpdate).held());
  EXPECT_FALSE(FileLock::Acquire(dir_.File("none/app.xml"), Purpose::kCreate).held());
}

TEST_F(FileLockTest, AnUpdateGivesUpOnALockAnotherHolderKeepsAndNamesTheFile) {
  // Anyone who may read the file may lock all of it for reading and never let go.
  WriteFile(path_, "<r/>");
  const int reader = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct flock whole = {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &whole), 0);
  EXPECT_TRUE(FileLock::Acquire(path_, Purpose::kRead).held()) << "readers share the lock";
  const auto started = std::chrono::steady_clock::now();
  try {
    FileLock::Acquire(path_, Purpose::kUpdate);
    ADD_FAILURE() << "the lock was taken";
  } catch (const runtime::RaisedError& error) {
    EXPECT_EQ(error.Number, runtime::kPermissionDenied);
    EXPECT_NE(error.Description.find("'" + path_ + "' is locked by another process"),
              std::string::npos)
        << error.Description;
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, FileLock::kWaitLimit);
  EXPECT_LT(waited, FileLock::kWaitLimit + std::chrono::seconds(5));
  ::close(reader);
  EXPECT_TRUE(FileLock::Acquire(path_, Purpose::kUpdate).held());
  EXPECT_EQ(ReadFile(path_), "<r/>");
}

TEST_F(FileLockTest, AWaitingWriterHoldsOffNewReadersUntilItHasHadTheLock) {
  WriteFile(path_, "<r/>");
  std::optional<FileLock> loading = FileLock::Acquire(path_, Purpose::kRead);
  std::atomic<int> order{0}, writer_at{0}, reader_at{0};
  std::thread writer([&] {
    const FileLock lock = FileLock::Acquire(path_, Purpose::kUpdate);
    writer_at = ++order;
  });
  // The writer waits for the load, holding the intent byte.
  const auto limit = std::chrono::steady_clock::now() + FileLock::kWaitLimit / 2;
  while (!LockedByOthers(path_, FileLock::kIntentOffset) &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(LockedByOthers(path_, FileLock::kIntentOffset)) << "the writer shows no intent";
  std::thread reader([&] {
    const FileLock lock = FileLock::Acquire(path_, Purpose::kRead);
    reader_at = ++order;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(order, 0) << "a reader that came after the waiting writer was let in before it";
  loading.reset();  // the load the writer came behind ends
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at, 1);
  EXPECT_EQ(reader_at, 2);
}

TEST_F(FileLockTest, AWriterGetsTheLockWhileReadersOverlapWithoutEnd) {
  WriteFile(path_, "<r/>");
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  // Each load holds the shared lock for 30 ms and the next starts at once: without the intent
  // byte some load would hold it at every moment.
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));
      while (!stop) {
        const FileLock lock = FileLock::Acquire(path_, Purpose::kRead);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
  }
  for (int save = 0; save < 3; ++save) {
    try {
      EXPECT_TRUE(FileLock::Acquire(path_, Purpose::kUpdate).held());
    } catch (const runtime::RaisedError& error) {
      ADD_FAILURE() << "save " << save << ": " << error.Description;
      break;
    }
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
}

// What a Windows save does to the file it replaces (atomic_file_windows.cpp): its lock held, its
// new file flushed under the incoming name, the old file is renamed aside; then the new one is
// renamed in, the old one removed and the lock let go, or, when the saver dies, the lock goes
// with it and the old file stays aside (with the new file still incoming, or already in).
class AsideSwap {
 public:
  AsideSwap(const std::string& path, const std::string& content) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(FileLock::kLockOffset);
    lock.l_len = 1;
    EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &lock), 0);
    WriteFile(IncomingName(path), content);
    EXPECT_EQ(::rename(path.c_str(), AsideName(path).c_str()), 0);
  }
  void MoveIn() {
    EXPECT_EQ(::renameat2(AT_FDCWD, IncomingName(path_).c_str(), AT_FDCWD, path_.c_str(),
                          RENAME_NOREPLACE),
              0)
        << "a file was put in the name while it was missing";
  }
  void Finish() {
    MoveIn();
    EXPECT_EQ(::unlink(AsideName(path_).c_str()), 0);
    Die();
  }
  void Die() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~AsideSwap() { Die(); }

 private:
  std::string path_;
  int fd_ = -1;
};

// The names in the test's folder, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileLockTest, OpenersWaitOutAWindowsSaveThatHasTheNameMissing) {
  for (const Purpose purpose : {Purpose::kRead, Purpose::kUpdate, Purpose::kCreate}) {
    SCOPED_TRACE(static_cast<int>(purpose));
    WriteFile(path_, "<old/>");
    AsideSwap save(path_, "<new/>");
    std::atomic<bool> done{false};
    bool held = false, created = false;
    std::string seen;
    std::thread opener([&] {
      const FileLock lock = FileLock::Acquire(path_, purpose, "<first/>");
      held = lock.held();
      created = lock.created();
      seen = std::filesystem::exists(path_) ? ReadFile(path_) : "(missing)";
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << "went on while the save had the name missing";
    save.Finish();
    opener.join();
    EXPECT_TRUE(held);
    EXPECT_FALSE(created);
    EXPECT_EQ(seen, "<new/>");
  }
}

// A Windows save through a link replaces the link's target: an opener through the link that
// finds it dangling waits for that save (the aside name is the target's), never creates.
TEST_F(FileLockTest, AnOpenerThroughALinkWaitsOutAWindowsSaveOfItsTarget) {
  const std::string link = dir_.File("link.xml");
  std::filesystem::create_symlink(path_, link);
  WriteFile(path_, "<old/>");
  AsideSwap save(path_, "<new/>");
  std::atomic<bool> done{false};
  std::thread opener([&] {
    const FileLock lock = FileLock::Acquire(link, Purpose::kCreate, "<first/>");
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(lock.created());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "went on while the save had the link's target missing";
  save.Finish();
  opener.join();
  EXPECT_EQ(ReadFile(path_), "<new/>");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// A save that died between its moves left the last whole file aside: it is put back. One that
// died after its second move left an older file aside: it never comes back, not even once the
// new file is deleted, and a writer's lock removes it while the new file stands.
TEST_F(FileLockTest, AnOpenerPutsBackOnlyTheFileOfAWindowsSaveThatDiedBetweenItsMoves) {
  for (const Purpose purpose : {Purpose::kRead, Purpose::kUpdate, Purpose::kCreate}) {
    SCOPED_TRACE(static_cast<int>(purpose));
    WriteFile(path_, "<old/>");
    AsideSwap(path_, "<new/>").Die();
    const FileLock lock = FileLock::Acquire(path_, purpose, "<first/>");
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(lock.created());
    EXPECT_EQ(std::filesystem::exists(path_) ? ReadFile(path_) : "(missing)", "<old/>");
    EXPECT_FALSE(std::filesystem::exists(AsideName(path_)));
  }
  // The dead save's incoming file goes at the next exclusive lock.
  EXPECT_TRUE(FileLock::Acquire(path_, Purpose::kUpdate).held());
  EXPECT_EQ(NamesIn(dir_.path()), std::vector<std::string>{"app.xml"});
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "the new file deleted" : "the new file standing");
    WriteFile(path_, "<old/>");
    {
      AsideSwap save(path_, "<new/>");
      save.MoveIn();
    }
    if (deleted) std::filesystem::remove(path_);
    {
      const FileLock lock = FileLock::Acquire(path_, Purpose::kUpdate, "<first/>");
      EXPECT_EQ(lock.created(), deleted);
      EXPECT_EQ(ReadFile(path_), deleted ? "<first/>" : "<new/>");
      EXPECT_EQ(NamesIn(dir_.path()), std::vector<std::string>{"app.xml"});
    }
    std::filesystem::remove(path_);
  }
}

// Anything under the aside name that this user's save cannot have left (another user's file, a
// link, a folder) is neither put back nor waited for, and a creation goes on beside it.
TEST_F(FileLockTest, AnAsideNameThatIsNotThisUsersFileIsIgnored) {
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string planted = dir_.File("planted.xml");
  WriteFile(planted, "<planted/>");
  const std::string aside = AsideName(path_);
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"another user's file",
       [&] {
         WriteFile(aside, "<planted/>");
         ASSERT_EQ(::chown(aside.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       }},
      {"a link to this user's file", [&] { std::filesystem::create_symlink(planted, aside); }},
      {"a folder", [&] { std::filesystem::create_directory(aside); }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    plant();
    for (const Purpose purpose : {Purpose::kUpdate, Purpose::kCreate}) {
      const auto start = std::chrono::steady_clock::now();
      const FileLock lock = FileLock::Acquire(path_, purpose, "<first/>");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      EXPECT_TRUE(lock.created());
      EXPECT_EQ(ReadFile(path_), "<first/>");
    }
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(ReadFile(planted), "<planted/>");
    std::filesystem::remove(aside);
  }
}

TEST_F(FileLockTest, CreationInAnAppendOnlyFolderLeavesNoOtherName) {
  // No name can be removed from such a folder: a helper name for the new file would stay.
  const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  ASSERT_EQ(::ioctl(folder, FS_IOC_GETFLAGS, &flags), 0);
  flags |= FS_APPEND_FL;
  if (::ioctl(folder, FS_IOC_SETFLAGS, &flags) != 0) {
    ::close(folder);
    GTEST_SKIP() << "cannot make a folder append-only: " << std::strerror(errno);
  }
  {
    const FileLock created = FileLock::Acquire(path_, Purpose::kCreate, "<r/>");
    EXPECT_TRUE(created.created());
    EXPECT_TRUE(LockedByOthers(path_));
    WriteFile(path_, "<saved/>");
  }
  flags &= ~FS_APPEND_FL;
  EXPECT_EQ(::ioctl(folder, FS_IOC_SETFLAGS, &flags), 0);
  ::close(folder);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"app.xml"});
}

TEST_F(FileLockTest, ADocumentSeesEveryChangeToTheFileItLastLoadedOrSaved) {
  xml::Document doc;
  EXPECT_TRUE(doc.ChangedOnDisk(path_));  // nothing loaded or saved yet
  WriteFile(path_, "<r><k>1</k></r>");
  ASSERT_TRUE(doc.Load(path_));
  EXPECT_FALSE(doc.ChangedOnDisk(path_));

  // Rewritten in place with the same size: only the times tell.
  WriteFile(path_, "<r><k>2</k></r>");
  const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 1}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), later, 0), 0);
  EXPECT_TRUE(doc.ChangedOnDisk(path_));

  doc.Save(path_);
  EXPECT_FALSE(doc.ChangedOnDisk(path_));
  // A save stamps the file only when it holds what the save wrote.
  const std::string saved = ReadFile(path_);
  EXPECT_EQ(StampIfHolding(path_, saved), StampOf(path_));
  EXPECT_EQ(StampIfHolding(path_, saved + " "), std::nullopt);
  EXPECT_EQ(StampIfHolding(path_, saved.substr(1)), std::nullopt);
  const std::string link = dir_.File("link.xml");
  std::filesystem::create_symlink(path_, link);
  EXPECT_FALSE(doc.ChangedOnDisk(link));
  std::filesystem::remove(path_);
  EXPECT_TRUE(doc.ChangedOnDisk(path_));
}

// Files of several read pieces: a difference anywhere, or a byte more or less, means no stamp.
TEST_F(FileLockTest, AStampNeedsEveryByteOfALargeFile) {
  std::string content(200'000, 'x');
  for (std::size_t i = 0; i < content.size(); i += 97) content[i] = static_cast<char>('a' + i % 26);
  WriteFile(path_, content);
  EXPECT_EQ(StampIfHolding(path_, content), StampOf(path_));
  for (const std::size_t at : {std::size_t{0}, std::size_t{40'000}, content.size() - 1}) {
    std::string other = content;
    other[at] = '#';
    EXPECT_EQ(StampIfHolding(path_, other), std::nullopt) << at;
  }
  EXPECT_EQ(StampIfHolding(path_, content + "x"), std::nullopt);
  WriteFile(path_, content + "x");
  EXPECT_EQ(StampIfHolding(path_, content), std::nullopt);
}

}  // namespace
}  // namespace vantry::fs
