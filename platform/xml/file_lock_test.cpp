// Settings-file locks, across processes and within one, through replacement and creation; and
// the stamps that tell a document its file changed.
#include "platform/xml/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/xml/document.h"
#include "tests/testing/temp_dir.h"

namespace vantry::xml {
namespace {

using testing::ReadFile;
using testing::WriteFile;
using Purpose = FileLock::Purpose;

// Whether another open file of `path` finds the settings lock held.
bool LockedByOthers(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(FileLock::kLockOffset);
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

TEST_F(FileLockTest, AnUpdateWaitsForTheHolderInAnotherProcessOrThisOne) {
  WriteFile(path_, "<r/>");
  // The child is forked before the lock is taken: a forked copy of the holder's open file would
  // hold the lock too.
  int go[2], done_pipe[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done_pipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char start = 0;
    if (::read(go[0], &start, 1) != 1) _exit(2);
    const FileLock lock = FileLock::Acquire(path_, Purpose::kUpdate);
    const char done = lock.held() ? 'y' : 'n';
    _exit(::write(done_pipe[1], &done, 1) == 1 ? 0 : 1);
  }
  FileLock held = FileLock::Acquire(path_, Purpose::kUpdate);
  ASSERT_TRUE(held.held());
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  std::atomic<bool> thread_locked{false};
  std::thread thread([&] {
    const FileLock lock = FileLock::Acquire(path_, Purpose::kUpdate);
    thread_locked = lock.held();
  });

  pollfd waiting = {done_pipe[0], POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "the other process got the lock while it was held";
  EXPECT_FALSE(thread_locked) << "another holder in this process got the lock while it was held";
  held = FileLock();
  thread.join();
  EXPECT_TRUE(thread_locked);
  char done = 0;
  EXPECT_EQ(::read(done_pipe[0], &done, 1), 1);
  EXPECT_EQ(done, 'y');
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  for (const int fd : {go[0], go[1], done_pipe[0], done_pipe[1]}) ::close(fd);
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

TEST_F(FileLockTest, CreationLocksANewEmptyFileAndNeverReplacesOne) {
  EXPECT_FALSE(FileLock::Acquire(path_, Purpose::kUpdate).held());
  EXPECT_FALSE(std::filesystem::exists(path_));
  {
    const FileLock created = FileLock::Acquire(path_, Purpose::kCreate);
    EXPECT_TRUE(created.held());
    EXPECT_TRUE(created.created());
    EXPECT_EQ(ReadFile(path_), "");
    EXPECT_TRUE(LockedByOthers(path_));
  }
  // Released before anything was written into it: no empty file stays behind.
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);

  WriteFile(path_, "<r/>");
  const FileLock existing = FileLock::Acquire(path_, Purpose::kCreate);
  EXPECT_TRUE(existing.held());
  EXPECT_FALSE(existing.created());
  EXPECT_EQ(ReadFile(path_), "<r/>");

  // Nothing to lock: a folder, or a folder that is missing.
  EXPECT_FALSE(FileLock::Acquire(dir_.path().string(), Purpose::kUpdate).held());
  EXPECT_FALSE(FileLock::Acquire(dir_.File("none/app.xml"), Purpose::kCreate).held());
}

TEST_F(FileLockTest, ADocumentSeesEveryChangeToTheFileItLastLoadedOrSaved) {
  Document doc;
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
  const std::string link = dir_.File("link.xml");
  std::filesystem::create_symlink(path_, link);
  EXPECT_FALSE(doc.ChangedOnDisk(link));
  std::filesystem::remove(path_);
  EXPECT_TRUE(doc.ChangedOnDisk(path_));
}

}  // namespace
}  // namespace vantry::xml
