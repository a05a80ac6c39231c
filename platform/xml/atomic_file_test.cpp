// Tests of the atomic save's own rules: which files beside the target count as stale temporary
// files, names up to the longest a folder holds, descriptors released on every path, owners and
// hard links.
#include "platform/xml/atomic_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/runtime/raised_error.h"
#include "platform/xml/temporary_file.h"
#include "platform/xml/unique_fd.h"
#include "tests/testing/temp_dir.h"

namespace vantry::xml {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// No process has this id: the kernel's largest pid_max is 4194304.
constexpr char kNoSuchPid[] = "99999999";

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Holds the lock a writer holds on its temporary file, as a writer in another process (or in
// another PID namespace, whose process id means nothing here) would.
UniqueFd HoldAsWriter(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(fd.get(), F_OFD_SETLK, &lock), 0) << std::strerror(errno);
  return fd;
}

TEST(AtomicFile, ASaveRemovesOnlyTemporaryFilesNoWriterHolds) {
  TempDir dir;
  const std::string target = dir.File("settings.xml");
  WriteFile(target, "old");
  const std::string ours = ".settings.xml.";
  const std::vector<std::string> stale = {
      ours + kNoSuchPid + ".7.tmp",
      ours + std::to_string(::getpid()) + ".9.tmp",  // a live process, but no save is running
  };
  const std::string held = ours + kNoSuchPid + ".8.tmp";
  std::vector<std::string> kept = {
      held,
      // Shapes that are not ours, some of which broke every save or leaked a descriptor.
      ours + "123.tmp", ours + "12345.tmp", ours + ".tmp", ours + "tmp", ours + "1..tmp",
      ours + ".1.tmp", ours + "1.2.3.tmp", ours + "-1.0.tmp", ours + "1.x.tmp", ours + "1.0.tmpx",
      ".settings.xml", ".other.xml.1.0.tmp", "settings.xml.1.0.tmp",
      ".settings.xml.5.1.0.tmp",  // a save of "settings.xml.5"
  };
  for (const std::string& name : stale) WriteFile(dir.File(name), "stale");
  for (const std::string& name : kept) {
    if (name != held) WriteFile(dir.File(name), "x");
  }
  const UniqueFd writer = HoldAsWriter(dir.File(held));
  // Entries of our shape that are no regular files are never opened or removed.
  const std::string folder = ours + kNoSuchPid + ".1.tmp", fifo = ours + kNoSuchPid + ".2.tmp",
                    link = ours + kNoSuchPid + ".3.tmp";
  fs::create_directory(dir.path() / folder);
  ASSERT_EQ(::mkfifo(dir.File(fifo).c_str(), 0600), 0);
  fs::create_symlink("victim", dir.path() / link);
  WriteFile(dir.File("victim"), "v");
  kept.insert(kept.end(), {folder, fifo, link, "victim", "settings.xml"});

  const std::size_t descriptors = OpenDescriptors();
  for (int save = 0; save < 20; ++save) {
    WriteFileAtomically(target, "new " + std::to_string(save));
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(ReadFile(target), "new 19");
  std::sort(kept.begin(), kept.end());
  EXPECT_THAT(Entries(dir.path()), ElementsAreArray(kept));
  EXPECT_EQ(ReadFile(dir.File("victim")), "v");
}

TEST(AtomicFile, NamesUpToTheLongestAFolderHoldsAreSaved) {
  TempDir dir;
  // Two names of the longest kind that differ only after the point where temporary names cut.
  const std::string long_a = std::string(254, 'a') + "x", long_b = std::string(254, 'a') + "y";
  std::string accented;
  while (accented.size() + 2 <= NAME_MAX) accented += "\xC3\xA9";  // cut between two bytes
  const std::string names[] = {std::string(200, 'n'),
                               std::string(201, 'n'),
                               std::string(241, 'n'),
                               long_a,
                               long_b,
                               accented};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string prefix = TemporaryPrefix(name);
    const std::string longest = prefix + "4294967295.4294967295.tmp";
    EXPECT_LE(longest.size(), std::size_t{NAME_MAX});
    EXPECT_TRUE(IsTemporaryOf(longest, name));
    // A stale file of an earlier save of this name goes; the save itself leaves none.
    WriteFile(dir.File(prefix + "1.0.tmp"), "stale");
    WriteFileAtomically(dir.File(name), "saved");
    EXPECT_EQ(ReadFile(dir.File(name)), "saved");
    EXPECT_FALSE(fs::exists(dir.path() / (prefix + "1.0.tmp")));
  }
  EXPECT_NE(TemporaryPrefix(long_a), TemporaryPrefix(long_b));
  EXPECT_FALSE(IsTemporaryOf(TemporaryPrefix(long_a) + "1.0.tmp", long_b));
  EXPECT_THAT(Entries(dir.path()), ::testing::UnorderedElementsAreArray(names));
}

TEST(AtomicFile, NoPathLeavesADescriptorOpen) {
  TempDir dir;
  WriteFile(dir.File("settings.xml"), "old");
  fs::create_directory(dir.path() / "dir");
  const std::string failing[] = {dir.File("missing/x.xml"), dir.File("settings.xml/x.xml"),
                                 dir.File("dir")};
  const std::size_t descriptors = OpenDescriptors();
  for (int round = 0; round < 10; ++round) {
    WriteFileAtomically(dir.File("settings.xml"), "new");
    for (const std::string& path : failing) {
      EXPECT_THROW(WriteFileAtomically(path, "new"), runtime::RaisedError) << path;
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(AtomicFile, OwnerGroupAndModeAreKeptWhereTheProcessMayChangeThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  const struct {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } cases[] = {{65534, 65534, 0600}, {65534, 0, 0640}, {0, 65534, 02770}, {65534, 65534, 04755}};
  const std::string target = dir.File("settings.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.uid << ":" << c.gid << " " << std::oct << c.mode);
    WriteFile(target, "old");
    ASSERT_EQ(::chown(target.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    WriteFileAtomically(target, "new");
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.uid);
    EXPECT_EQ(info.st_gid, c.gid);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(ReadFile(target), "new");
  }
}

TEST(AtomicFile, AFileOfAnotherUserInAStickyFolderIsWrittenInPlace) {
  // The folder lets the user make files but not replace another user's, which the user may
  // write: renaming fails with EPERM, the file itself takes the bytes.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  const std::string target = dir.File("settings.xml");
  WriteFile(target, "the old content, longer than the new");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                              fs::perms::others_write);
  const pid_t saver = ::fork();
  ASSERT_GE(saver, 0);
  if (saver == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    try {
      WriteFileAtomically(target, "new");
    } catch (const runtime::RaisedError&) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFile(target), "new");
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_THAT(Entries(dir.path()), ElementsAreArray({"settings.xml"}));
}

TEST(AtomicFile, AHardLinkedFileIsReplacedUnderTheSavedNameOnly) {
  // Replacing keeps the save atomic, and a link planted beside a privileged writer's file cannot
  // steer its bytes into the linked file; the other names keep the old content.
  TempDir dir;
  WriteFile(dir.File("settings.xml"), "old");
  fs::create_hard_link(dir.path() / "settings.xml", dir.path() / "other.xml");
  WriteFileAtomically(dir.File("settings.xml"), "new");
  EXPECT_EQ(ReadFile(dir.File("settings.xml")), "new");
  EXPECT_EQ(ReadFile(dir.File("other.xml")), "old");
  EXPECT_EQ(fs::hard_link_count(dir.path() / "settings.xml"), 1u);
}

}  // namespace
}  // namespace vantry::xml
