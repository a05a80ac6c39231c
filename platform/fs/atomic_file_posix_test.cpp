// Tests of the atomic save's own rules: which files beside the target count as stale temporary
// files, names up to the longest a folder holds, descriptors released on every path, owners and
// hard links.
#include "platform/fs/atomic_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/fs/content_digest.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/in_place_write_posix.h"
#include "platform/fs/interrupted_write_posix.h"
#include "platform/fs/rollback_journal_posix.h"
#include "platform/fs/temporary_file_posix.h"
#include "platform/fs/unique_fd_posix.h"
#include "platform/fs/write_mark_posix.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "tests/testing/access_list.h"
#include "tests/testing/rename_seam.h"
#include "tests/testing/temp_dir.h"

namespace vantry::fs {
namespace {

namespace fs = std::filesystem;
using testing::AccessList;
using testing::Attribute;
using ::testing::ElementsAreArray;
using testing::kGroupObj;
using testing::kMask;
using testing::kNoId;
using testing::kOther;
using testing::kUser;
using testing::kUserObj;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// No process has this id: the kernel's largest pid_max is 4194304.
constexpr char kNoSuchPid[] = "99999999";
constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as user and group 65534 (with no other group), and returns
// its exit code: 0 when the save succeeded, 1 when it raised `expected_number` (2 when it raised
// another), 3 when the child could not drop root; -1 when it did not end by itself within 10 s
// (it hung) or died of a signal.
int SaveAsNobody(const std::function<void()>& body, std::int32_t expected_number = 0) {
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) {
    ::alarm(10);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    try {
      body();
    } catch (const runtime::RaisedError& error) {
      ::_exit(error.Number == expected_number ? 1 : 2);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::int32_t NumberRaised(const std::function<void()>& body) {
  try {
    body();
  } catch (const runtime::RaisedError& error) {
    return error.Number;
  }
  return 0;
}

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
    // The names a Windows save keeps beside the file fit too, and are no temporary's.
    for (const std::string& kept : {AsideEntry(name), IncomingEntry(name), JournalName(name)}) {
      EXPECT_LE(kept.size(), std::size_t{NAME_MAX}) << kept;
      EXPECT_FALSE(IsTemporaryOf(kept, name)) << kept;
    }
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

TEST(AtomicFile, AnotherUsersFileThatThisUserMayWriteIsWrittenInPlaceAndStaysItsOwners) {
  // Renaming would either fail (a sticky folder: EPERM) or hand the owner's file to the saving
  // user, who may not give it back; the file itself takes the bytes, so owner, group and mode stay.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
  const struct {
    const char* name;
    fs::perms folder;
    gid_t group;
    mode_t mode;
  } cases[] = {
      {"other users may write, sticky folder", fs::perms::all | fs::perms::sticky_bit, 0, 0606},
      {"the saver's group may write, plain folder", fs::perms::all, kNobody, 0660}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::permissions(dir.path(), c.folder);
    const std::string target = dir.File("settings.xml");
    WriteFile(target, "the old content, longer than the new");
    ASSERT_EQ(::chown(target.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    EXPECT_EQ(SaveAsNobody([&] { WriteFileAtomically(target, "new"); }), 0);
    EXPECT_EQ(ReadFile(target), "new");
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_THAT(Entries(dir.path()), ElementsAreArray({"settings.xml"}));
  }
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

TEST(AtomicFile, ALinkTheKernelWillNotFollowIsRefusedAndNothingIsWritten) {
  // In a sticky world-writable folder the kernel follows another user's link for no one else
  // (fs.protected_symlinks); the save must not follow it by reading the link itself.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  const char* const setting = "/proc/sys/fs/protected_symlinks";
  std::string old;
  std::ifstream(setting) >> old;
  if (old != "1" && !(std::ofstream(setting) << "1")) GTEST_SKIP() << "cannot protect links";
  TempDir dir;
  fs::create_directory(dir.path() / "shared");
  fs::permissions(dir.path() / "shared", fs::perms::all | fs::perms::sticky_bit);
  WriteFile(dir.File("victim.xml"), "precious");
  for (const char* target : {"victim.xml", "planted.xml"}) {
    SCOPED_TRACE(target);
    const std::string link = dir.File("shared/") + target;
    fs::create_symlink(dir.path() / target, link);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(NumberRaised([&] { WriteFileAtomically(link, "evil"); }), runtime::kPermissionDenied);
  }
  if (old != "1") std::ofstream(setting) << old;
  EXPECT_EQ(ReadFile(dir.File("victim.xml")), "precious");
  EXPECT_FALSE(fs::exists(dir.path() / "planted.xml"));
  EXPECT_THAT(Entries(dir.path()), ElementsAreArray({"shared", "victim.xml"}));
}

TEST(AtomicFile, PlantedTemporaryNamesCannotBlockASave) {
  // Names of the temporary shape, for this process and every early count, taken by FIFOs.
  TempDir dir;
  WriteFile(dir.File("s.xml"), "old");
  const std::string prefix = ".s.xml." + std::to_string(::getpid()) + ".";
  for (int n = 0; n < 1000; ++n) {
    ASSERT_EQ(::mkfifo(dir.File(prefix + std::to_string(n) + ".tmp").c_str(), 0600), 0);
  }
  WriteFileAtomically(dir.File("s.xml"), "new");
  EXPECT_EQ(ReadFile(dir.File("s.xml")), "new");
  EXPECT_EQ(Entries(dir.path()).size(), 1001u);
}

TEST(AtomicFile, AccessListsAndAttributesAreKeptAndNoneIsInherited) {
  TempDir dir;
  const std::string target = dir.File("s.xml");
  WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // A 0600 file that user 65534 may read through its access list (its mask shows as 0640).
  const std::string shared = AccessList({{kUserObj, 6, kNoId},
                                         {kUser, 4, kNobody},
                                         {kGroupObj, 0, kNoId},
                                         {kMask, 4, kNoId},
                                         {kOther, 0, kNoId}});
  if (::setxattr(target.c_str(), "system.posix_acl_access", shared.data(), shared.size(), 0) != 0 ||
      ::setxattr(target.c_str(), "user.note", "keep", 4, 0) != 0) {
    GTEST_SKIP() << "no access lists or user attributes here: " << std::strerror(errno);
  }
  WriteFileAtomically(target, "new");
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(Attribute(target, "system.posix_acl_access"), shared);
  EXPECT_EQ(Attribute(target, "user.note"), "keep");
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A folder whose default access list lets 65534 read new files: a replaced file that had no
  // list must not get one.
  const std::string folder_default = AccessList({{kUserObj, 7, kNoId},
                                                 {kUser, 4, kNobody},
                                                 {kGroupObj, 5, kNoId},
                                                 {kMask, 5, kNoId},
                                                 {kOther, 0, kNoId}});
  fs::create_directory(dir.path() / "inherits");
  const std::string plain = dir.File("inherits/s.xml");
  WriteFile(plain, "old");
  ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
  ASSERT_EQ(::setxattr(dir.File("inherits").c_str(), "system.posix_acl_default",
                       folder_default.data(), folder_default.size(), 0),
            0);
  WriteFileAtomically(plain, "new");
  EXPECT_EQ(ReadFile(plain), "new");
  EXPECT_EQ(Attribute(plain, "system.posix_acl_access"), "(No data available)");
  ASSERT_EQ(::stat(plain.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(AtomicFile, AGroupThatCannotBeKeptGetsNoMoreThanOthersHad) {
  // User 65534 saves its own file of group 0, to which it does not belong: the file becomes its
  // group's, which must not gain what group 0 had.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::string target = dir.File("s.xml");
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{0640, 0600}, {0664, 0644}, {0604, 0604}, {0670, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.before);
    WriteFile(target, "old");
    ASSERT_EQ(::chown(target.c_str(), kNobody, 0), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    EXPECT_EQ(SaveAsNobody([&] { WriteFileAtomically(target, "new"); }), 0);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, c.after);
    EXPECT_EQ(ReadFile(target), "new");
  }
}

TEST(AtomicFile, AFifoInTheFilesPlaceIsNeverWaitedFor) {
  // The save of another user's name in a sticky folder is written in place: a FIFO there, which
  // no one reads, would hold the save in open() for ever.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  const std::string target = dir.File("s.xml");
  ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  EXPECT_EQ(
      SaveAsNobody([&] { WriteFileAtomically(target, "new"); }, runtime::kPathFileAccessError), 1);
  EXPECT_TRUE(fs::is_fifo(target));
  EXPECT_THAT(Entries(dir.path()), ElementsAreArray({"s.xml"}));
}

TEST(AtomicFile, AFileLargerThanTheProcessMayWriteIsRefusedBeforeAByteIsWritten) {
  // With the signal's default action, which ends the process: the save must not reach it.
  TempDir dir;
  const std::string target = dir.File("s.xml");
  WriteFile(target, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const struct rlimit limit = {64 << 10, 64 << 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    ::_exit(NumberRaised([&] { WriteFileAtomically(target, std::string(128 << 10, 'x')); }) ==
                    runtime::kDiskFull
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_THAT(Entries(dir.path()), ElementsAreArray({"s.xml"}));
}

TEST(AtomicFile, AnAppendOnlyFolderIsWrittenInPlaceAndKeepsOneReusableJournal) {
  // Nothing made there can be removed: no temporary file, and one journal, made once and cut to
  // nothing after each save.
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  const std::string target = dir.File("a/s.xml");
  WriteFile(target, "the first content");
  const UniqueFd folder(::open(dir.File("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  ASSERT_EQ(::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags), 0);
  flags |= FS_APPEND_FL;
  if (::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags) != 0) {
    GTEST_SKIP() << "cannot make a folder append-only: " << std::strerror(errno);
  }
  const fs::path journal = dir.path() / "a" / ".s.xml.journal";
  ino_t journal_inode = 0;
  for (const char* content : {"1", "a longer second content", "3"}) {
    SCOPED_TRACE(content);
    WriteFileAtomically(target, content);
    EXPECT_EQ(ReadFile(target), content);
    struct stat info;
    ASSERT_EQ(::stat(journal.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    struct stat file;
    ASSERT_EQ(::stat(target.c_str(), &file), 0);
    EXPECT_EQ(info.st_mode & 07777, file.st_mode & 0666) << "grants more than its file";
    if (journal_inode == 0) journal_inode = info.st_ino;
    EXPECT_EQ(info.st_ino, journal_inode) << "a new journal was made";
  }
  WriteFileAtomically(dir.File("a/new.xml"), "created");
  flags &= ~FS_APPEND_FL;
  ASSERT_EQ(::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags), 0);
  EXPECT_EQ(ReadFile(dir.File("a/new.xml")), "created");
  EXPECT_THAT(Entries(dir.path() / "a"), ElementsAreArray({".s.xml.journal", "new.xml", "s.xml"}));
}

// A file torn by an interrupted in-place save, and the journal beside it holding `old`, made and
// marked as the save makes them (the mark records `old` and `after` as the contents before and
// after where `after` is given, as this build's saves do).
void TearWithJournal(const std::string& target, const std::string& old,
                     const std::optional<std::string>& after = std::nullopt) {
  WriteFile(target, old);
  struct stat info, folder_info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  const fs::path folder_path = fs::canonical(fs::path(target).parent_path());
  const UniqueFd folder(::open(folder_path.c_str(), O_PATH | O_CLOEXEC));
  ASSERT_EQ(::fstat(folder.get(), &folder_info), 0);
  const std::string name = fs::path(target).filename();
  // Never discarded: the save that wrote it is taken to have died in the middle of its write.
  RollbackJournal journal = RollbackJournal::Write(folder.get(), name, info, old, target, false);
  const UniqueFd file(::open(target.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(SetWriteMark(file.get(),
                           {.folder_device = folder_info.st_dev,
                            .folder_inode = folder_info.st_ino,
                            .folder_path = folder_path,
                            .journal_name = journal.name(),
                            .has_contents = after.has_value(),
                            .before = {old.size(), DigestOf(old)},
                            .after = {after.value_or("").size(), DigestOf(after.value_or(""))}},
                           target))
      << "no extended attributes here";
  std::ofstream(target, std::ios::in | std::ios::out) << "torn: the start of the new content";
}

// The settling the file's lock does for the file `path`, as it does it: on the file it opened.
bool Recover(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  return RecoverInterruptedWrite(path, fd.get());
}

bool Has(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return HasInterruptedWrite(path, fd.get());
}

std::string RefusalOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const runtime::RaisedError& error) {
    return error.Description;
  }
  return "";
}

TEST(AtomicFile, AnythingButOurJournalAtItsNameStopsAnInPlaceSaveAndIsLeftAlone) {
  // In an append-only folder, where every save is in place: the error names what is in the way,
  // nothing is written, and a load leaves it as it is too.
  TempDir dir;
  const fs::path folder = dir.path() / "a";
  const std::string target = dir.File("a/s.xml"), journal = dir.File("a/.s.xml.journal");
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a user's file", [&] { WriteFile(journal, "my notes"); }},
      {"a link", [&] { fs::create_symlink(target, journal); }},
      {"a folder", [&] { fs::create_directory(journal); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(folder);
    WriteFile(target, "<old/>");
    c.make();
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    ASSERT_EQ(::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags), 0);
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, (flags |= FS_APPEND_FL, &flags)) != 0) {
      GTEST_SKIP() << "cannot make a folder append-only: " << std::strerror(errno);
    }
    const fs::file_type type = fs::symlink_status(journal).type();
    EXPECT_THAT(RefusalOf([&] { WriteFileAtomically(target, "<new/>"); }),
                ::testing::AllOf(::testing::HasSubstr(journal + "' is in the way"),
                                 ::testing::HasSubstr("nothing was written")));
    EXPECT_FALSE(Recover(target));
    EXPECT_EQ(ReadFile(target), "<old/>");
    EXPECT_EQ(fs::symlink_status(journal).type(), type);
    EXPECT_EQ(type == fs::file_type::regular ? ReadFile(journal) : "my notes", "my notes");
    flags &= ~FS_APPEND_FL;
    ASSERT_EQ(::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags), 0);
    fs::remove_all(folder);
  }
}

// The journal of the file `file` holding `old_bytes`, as a Linux save writes it.
std::string JournalOf(const struct stat& file, std::string_view old_bytes) {
  return EncodeJournal(static_cast<std::uint64_t>(file.st_dev),
                       static_cast<std::uint64_t>(file.st_ino), old_bytes);
}

std::uint64_t InodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return static_cast<std::uint64_t>(info.st_ino);
}

TEST(InterruptedWrite, AMarkedFileIsPutBackOnlyFromAWholeJournalOfItAndElseRefused) {
  TempDir dir;
  const std::string target = dir.File("s.xml");
  const std::string journal = dir.File(".s.xml.journal");
  // Longer than a page, so a page of it can be lost on its own.
  std::string old = "<vantry>";
  while (old.size() < 10000) old += "<k>" + std::to_string(old.size()) + "</k>";
  old += "</vantry>";
  WriteFile(dir.File("other.xml"), old);
  struct stat other;
  ASSERT_EQ(::stat(dir.File("other.xml").c_str(), &other), 0);
  const auto changed = [&](const std::function<void(std::string&)>& change) {
    return [&, change] {
      std::string bytes = ReadFile(journal);
      change(bytes);
      WriteFile(journal, bytes);
    };
  };
  const struct {
    const char* name;
    std::function<void()> spoil;  // what happens to the whole journal TearWithJournal made
    bool applied;
  } cases[] = {
      {"whole, of this file", [] {}, true},
      {"of another file", [&] { WriteFile(journal, JournalOf(other, old)); }, false},
      {"of this inode on any device (as the Windows build writes it)",
       [&] { WriteFile(journal, EncodeJournal(kUnknownDevice, InodeOf(target), old)); }, true},
      {"of this inode on another device",
       [&] { WriteFile(journal, EncodeJournal(kUnknownDevice - 1, InodeOf(target), old)); }, false},
      {"cut short", changed([](std::string& bytes) { bytes.resize(bytes.size() / 2); }), false},
      {"a page lost", changed([](std::string& bytes) { bytes.replace(4096, 4096, 4096, '\0'); }),
       false},
      {"a byte of the old content changed", changed([](std::string& bytes) { bytes.back() ^= 1; }),
       false},
      {"its length changed", changed([](std::string& bytes) { bytes[24] ^= 1; }), false},
      {"not a journal", [&] { WriteFile(journal, "some other program's file"); }, false},
      {"empty", [&] { WriteFile(journal, ""); }, false},
      {"missing", [&] { fs::remove(journal); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearWithJournal(target, old);
    c.spoil();
    const std::string torn = ReadFile(target);
    std::error_code error;
    const std::string left = fs::exists(journal) ? ReadFile(journal) : "";
    EXPECT_TRUE(Has(target));
    if (c.applied) {
      EXPECT_TRUE(Recover(target));
      EXPECT_EQ(ReadFile(target), old);
      EXPECT_FALSE(Has(target)) << "the mark or the journal is still there";
      EXPECT_FALSE(fs::exists(journal));
    } else {
      // Neither read nor saved: a load or save of a partly written file would lose the rest.
      const std::string refusal = RefusalOf([&] { Recover(target); });
      EXPECT_THAT(refusal,
                  ::testing::HasSubstr("in-place save of '" + target + "' was interrupted"));
      EXPECT_THAT(refusal, ::testing::HasSubstr(fs::canonical(dir.path()) / ".s.xml.journal"));
      EXPECT_NE(RefusalOf([&] { FileLock::Acquire(target, FileLock::Purpose::kUpdate); }), "");
      EXPECT_EQ(ReadFile(target), torn);
      EXPECT_TRUE(Has(target));
      EXPECT_EQ(fs::exists(journal) ? ReadFile(journal) : "", left) << "the journal was touched";
    }
    fs::remove(journal);
    WriteFile(target, "");
    ::removexattr(target.c_str(), "user.vantry.in-place-write");
  }
}

TEST(InterruptedWrite, ThroughAnotherNameTheMarkLeadsToTheJournalOrRefuses) {
  // Two names of one file in two folders (as two binds of one file): the journal lies beside the
  // name the save was made through only.
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  fs::create_directory(dir.path() / "b");
  const std::string first = dir.File("a/s.xml"), second = dir.File("b/s.xml");
  TearWithJournal(first, "<old/>");
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
  EXPECT_TRUE(Has(second));
  EXPECT_TRUE(Recover(second));
  EXPECT_EQ(ReadFile(second), "<old/>");
  EXPECT_THAT(Entries(dir.path() / "a"), ElementsAreArray({"s.xml"}));
  EXPECT_FALSE(Has(first));

  // The journal's folder moved away: nothing through any name reads or writes the torn file.
  TearWithJournal(first, "<old/>");
  const std::string torn = ReadFile(first);
  fs::rename(dir.path() / "a", dir.path() / "moved");
  const std::string refusal = RefusalOf([&] { Recover(second); });
  EXPECT_THAT(refusal, ::testing::HasSubstr("cannot be reached"));
  EXPECT_THAT(refusal, ::testing::HasSubstr(dir.File("a/.s.xml.journal")));
  EXPECT_NE(RefusalOf([&] { FileLock::Acquire(second, FileLock::Purpose::kUpdate); }), "");
  EXPECT_EQ(ReadFile(second), torn);
  // Through the name beside the journal, in the folder's new place, it is put back.
  EXPECT_TRUE(Recover(dir.File("moved/s.xml")));
  EXPECT_EQ(ReadFile(second), "<old/>");
  EXPECT_THAT(Entries(dir.path() / "moved"), ElementsAreArray({"s.xml"}));
  fs::rename(dir.path() / "moved", dir.path() / "a");
  TearWithJournal(first, "<old/>");
  fs::rename(dir.path() / "a", dir.path() / "moved");
  EXPECT_TRUE(FileLock::Acquire(dir.File("moved/s.xml"), FileLock::Purpose::kUpdate).held());
  EXPECT_EQ(ReadFile(second), "<old/>");
}

TEST(InterruptedWrite, AFileHoldingTheContentItsMarkRecordsIsWholeWithoutItsJournal) {
  // A copy taken with its mark (cp -a, a backup restored over the file) or a mark that outlived
  // its journal: a file that holds exactly the content before or after the marked write is
  // loaded and its mark cleared; anything else may be torn and is refused. A journal the mark
  // names is applied first where it is whole, and is never touched for a copy.
  TempDir dir;
  fs::create_directory(dir.path() / "copy");
  const std::string target = dir.File("s.xml"), copy = dir.File("copy/s.xml");
  const struct {
    const char* name;
    std::string holds;  // what the copy holds
    bool whole;
  } cases[] = {
      {"the content after", "<new/>", true},
      {"the content before", "<old/>", true},
      {"a torn content", "torn: the start of the new content", false},
      {"the content after, longer", "<new/> ", false},
  };
  for (const bool journal_there : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (journal_there ? ", journal there" : ""));
      TearWithJournal(target, "<old/>", "<new/>");
      const std::string journal = ReadFile(dir.File(".s.xml.journal"));
      ASSERT_EQ(::system(("cp -a " + target + " " + copy).c_str()), 0);
      if (!journal_there) {
        ASSERT_TRUE(Recover(target));
      }
      WriteFile(copy, c.holds);
      if (c.whole) {
        EXPECT_FALSE(Recover(copy));
        EXPECT_EQ(ReadFile(copy), c.holds);
        EXPECT_FALSE(Has(copy)) << "the mark is still there";
      } else {
        EXPECT_THAT(RefusalOf([&] { Recover(copy); }), ::testing::HasSubstr("was interrupted"));
        EXPECT_EQ(ReadFile(copy), c.holds);
      }
      if (journal_there) {
        EXPECT_EQ(ReadFile(dir.File(".s.xml.journal")), journal) << "another file's journal";
        EXPECT_TRUE(Recover(target));
      }
      EXPECT_EQ(ReadFile(target), "<old/>");
      fs::remove(copy);
    }
  }
}

TEST(InterruptedWrite, WhatIsNotOneOfOurJournalsIsNeverTouched) {
  // Beside a file no in-place save is writing: a user's own files and entries of that name stay
  // as they are; only a stale journal of ours goes.
  TempDir dir;
  const std::string target = dir.File("s.xml");
  const std::string journal = dir.File(".s.xml.journal");
  struct stat info;
  const auto stale = [&] {
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    WriteFile(journal, JournalOf(info, "<older/>"));
  };
  const struct {
    const char* name;
    std::function<void()> make;
    bool kept;
  } cases[] = {
      {"a user's settings file", [&] { WriteFile(journal, "<vantry><k>precious</k></vantry>"); },
       true},
      {"a link", [&] { fs::create_symlink(target, journal); }, true},
      {"a folder", [&] { fs::create_directory(journal); }, true},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }, true},
      {"a stale whole journal of ours", stale, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(target, "<current/>");
    c.make();
    const auto before = fs::symlink_status(journal).type();
    const std::string bytes = before == fs::file_type::regular ? ReadFile(journal) : "";
    EXPECT_FALSE(Recover(target));
    EXPECT_EQ(ReadFile(target), "<current/>");
    EXPECT_EQ(fs::exists(fs::symlink_status(journal)), c.kept);
    EXPECT_EQ(fs::symlink_status(journal).type(), c.kept ? before : fs::file_type::not_found);
    EXPECT_EQ(before == fs::file_type::regular && c.kept ? ReadFile(journal) : bytes, bytes);
    fs::remove(journal);
  }
}

TEST(InterruptedWrite, AnUnmarkedFileIsPutBackFromAWholeJournalOfAWindowsSave) {
  // The Windows build under Wine sets no mark: its whole journal of this inode is the file's old
  // content; one of another inode, or a Linux save's beside an unmarked file, is stale.
  TempDir dir;
  const std::string target = dir.File("s.xml");
  const std::string journal = dir.File(".s.xml.journal");
  const struct {
    const char* name;
    std::function<std::string()> journal;
    bool applied;
  } cases[] = {
      {"of this inode", [&] { return EncodeJournal(kUnknownDevice, InodeOf(target), "<old/>"); },
       true},
      {"of another inode",
       [&] { return EncodeJournal(kUnknownDevice, InodeOf(target) + 1, "<old/>"); }, false},
      {"torn",
       [&] { return EncodeJournal(kUnknownDevice, InodeOf(target), "<old/>").substr(0, 45); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(target, "<new><cut");
    WriteFile(journal, c.journal());
    EXPECT_TRUE(Has(target));
    const UniqueFd reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(ContentBeforeInterruptedWrite(target, reader.get()),
              c.applied ? std::optional<std::string>("<old/>") : std::nullopt);
    EXPECT_EQ(Recover(target), c.applied);
    EXPECT_EQ(ReadFile(target), c.applied ? "<old/>" : "<new><cut");
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(Has(target));
  }
}

TEST(InterruptedWrite, AMarkedFileWhoseJournalAWindowsOpenerSettledIsWhole) {
  // A Windows opener put the file back (then saved it) and left its record in the journal's
  // place, since it cannot clear the mark: only a record of this very inode clears it.
  TempDir dir;
  const std::string target = dir.File("s.xml");
  const std::string journal = dir.File(".s.xml.journal");
  const struct {
    const char* name;
    std::function<std::string()> record;
    bool whole;
  } cases[] = {
      {"of this inode", [&] { return EncodeSettled(InodeOf(target)); }, true},
      {"of another inode", [&] { return EncodeSettled(InodeOf(target) + 1); }, false},
      {"torn", [&] { return EncodeSettled(InodeOf(target)).substr(0, 44); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearWithJournal(target, "<old/>");
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "<saved-by-wine/>";
    WriteFile(journal, c.record());
    const UniqueFd reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (c.whole) {
      EXPECT_EQ(ContentBeforeInterruptedWrite(target, reader.get()), std::nullopt);
      EXPECT_FALSE(Recover(target));
      EXPECT_FALSE(Has(target)) << "the mark or the record is still there";
      EXPECT_FALSE(fs::exists(journal));
    } else {
      EXPECT_NE(RefusalOf([&] { Recover(target); }), "");
      EXPECT_TRUE(Has(target));
    }
    EXPECT_EQ(ReadFile(target), "<saved-by-wine/>");
    fs::remove(journal);
    ::removexattr(target.c_str(), "user.vantry.in-place-write");
  }
}

TEST(InterruptedWrite, AJournalOfAUserWhoMayNotWriteTheFileIsNeverReadOrApplied) {
  // Planted beside root's file by user 65534: applying it would let that user write the file;
  // refusing for it would let that user stop every load; reading a sparse one would cost its size.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's journal";
  TempDir dir;
  const std::string target = dir.File("s.xml");
  const std::string journal = dir.File(".s.xml.journal");
  WriteFile(target, "<current/>");
  for (const mode_t mode : {0600u, 0644u}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    WriteFile(journal, JournalOf(info, "<planted/>"));
    ASSERT_EQ(::truncate(journal.c_str(), 20ll << 30), 0);  // sparse: no disk used
    ASSERT_EQ(::chown(journal.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(journal.c_str(), mode), 0);
    EXPECT_FALSE(Has(target));
    EXPECT_FALSE(Recover(target));
    EXPECT_EQ(ReadFile(target), "<current/>");
    EXPECT_TRUE(fs::exists(journal)) << "another user's file was removed";
    fs::remove(journal);
  }
  // Marked, with such a journal: refused, never applied.
  TearWithJournal(target, "<old/>");
  ASSERT_EQ(::chown(journal.c_str(), kNobody, kNobody), 0);
  EXPECT_THAT(RefusalOf([&] { Recover(target); }), ::testing::HasSubstr("not a journal of this"));
}

TEST(InterruptedWrite, AJournalLongerThanAnyFileIsRefusedUnreadFromItsHeader) {
  // A sparse 20 GB journal of ours whose header claims all of it: refused from the header, so the
  // check holds no more than a piece of it in memory (a whole read would exhaust it).
  TempDir dir;
  const std::string target = dir.File("s.xml");
  const std::string journal = dir.File(".s.xml.journal");
  TearWithJournal(target, "<old/>");
  std::string header = ReadFile(journal).substr(0, 40);
  const std::uint64_t claimed = (20ull << 30) - 40;
  std::memcpy(header.data() + 24, &claimed, sizeof claimed);
  WriteFile(journal, header);
  ASSERT_EQ(::truncate(journal.c_str(), 20ll << 30), 0);
  struct rusage before, after;
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_THAT(RefusalOf([&] { Recover(target); }), ::testing::HasSubstr("is not whole"));
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 << 10) << "KB more resident";
}

TEST(InterruptedWrite, AReaderPutsTheFileBackWhenItMayWriteItAndReadsTheJournalWhenNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::string target = dir.File("s.xml");
  TearWithJournal(target, "<old/>");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const std::string torn = ReadFile(target);
  // The journal grants no more than its file: 0644 gives it 0644 too, 0600 keeps it to root.
  for (const mode_t mode : {0644u, 0600u}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    ASSERT_EQ(::chmod(dir.File(".s.xml.journal").c_str(), mode), 0);
    EXPECT_EQ(
        SaveAsNobody(
            [&] {
              const FileLock lock = FileLock::Acquire(target, FileLock::Purpose::kRead);
              const UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
              if (!lock.held() || ContentBeforeInterruptedWrite(target, fd.get()) != "<old/>") {
                ::_exit(4);
              }
            },
            runtime::kPermissionDenied),
        mode == 0644 ? 0 : 1);
    EXPECT_EQ(ReadFile(target), torn) << "a reader that may not write changed the file";
  }
  {
    const FileLock lock = FileLock::Acquire(target, FileLock::Purpose::kRead);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(ReadFile(target), "<old/>");
    // Shared again: another reader gets the lock at once.
    EXPECT_TRUE(FileLock::Acquire(target, FileLock::Purpose::kRead).held());
  }
  EXPECT_THAT(Entries(dir.path()), ElementsAreArray({"s.xml"}));
}

TEST(InterruptedWrite, AJournalGrantsNoMoreThanItsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TempDir dir;
  const std::string target = dir.File("s.xml");
  const struct {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } cases[] = {{kNobody, kNobody, 0600}, {kNobody, 0, 0640}, {0, kNobody, 04660}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.uid << ":" << c.gid << " " << std::oct << c.mode);
    WriteFile(target, "<secret/>");
    ASSERT_EQ(::chown(target.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    TearWithJournal(target, "<secret/>");
    struct stat info;
    ASSERT_EQ(::stat(dir.File(".s.xml.journal").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.uid);
    EXPECT_EQ(info.st_gid, c.gid);
    EXPECT_EQ(info.st_mode & 07777, c.mode & 0666);
    EXPECT_TRUE(Recover(target));
  }
}

TEST(InterruptedWrite, AGroupWritersJournalIsTheFilesGroupsToReadAndPutBack) {
  // root's 0660 file of group nobody, saved in place by nobody through that group: the journal is
  // nobody's, of the file's group, with the file's group bits, so every member may put it back.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::string target = dir.File("s.xml");
  const struct { mode_t file, journal; } cases[] = {{0660, 0660}, {0664, 0664}, {0666, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.file);
    WriteFile(target, "<old/>");
    ASSERT_EQ(::chown(target.c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.file), 0);
    ASSERT_EQ(SaveAsNobody([&] { TearWithJournal(target, "<old/>", "<new/>"); }), 0);
    struct stat info;
    ASSERT_EQ(::stat(dir.File(".s.xml.journal").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, c.journal | 0600);
    EXPECT_TRUE(Recover(target));
    EXPECT_EQ(ReadFile(target), "<old/>");
  }
}

TEST(InterruptedWrite, AnotherUsersEntryAtTheJournalsNameBlocksNoInPlaceSave) {
  // In a sticky shared folder, nobody saves root's 0660 file of group nobody in place, and the
  // journal's name holds what nobody may neither reuse nor remove: a file or dangling link of a
  // user who may not write the file, or a stale journal of another writer (of the file's group)
  // that a killed save left. A save uses the next journal name, which the mark names, and leaves
  // what is there alone.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's file";
  constexpr uid_t kStranger = 65533;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  const std::string target = dir.File("s.xml"), planted = dir.File(".s.xml.journal");
  struct stat file {};
  const struct {
    const char* name;
    std::function<void()> plant;
    gid_t group;  // of what is planted: kNobody, the file's group, makes its owner a writer
    fs::file_type type;
  } cases[] = {
      {"a non-writer's file", [&] { WriteFile(planted, "junk"); }, kStranger,
       fs::file_type::regular},
      {"a non-writer's dangling link", [&] { fs::create_symlink(dir.File("nowhere"), planted); },
       kStranger, fs::file_type::symlink},
      {"another writer's emptied journal", [&] { WriteFile(planted, ""); }, kNobody,
       fs::file_type::regular},
      {"another writer's stale whole journal",
       [&] { WriteFile(planted, JournalOf(file, "<older/>")); }, kNobody, fs::file_type::regular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(target, "<old/>");
    ASSERT_EQ(::chown(target.c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0660), 0);
    ASSERT_EQ(::stat(target.c_str(), &file), 0);
    c.plant();
    ASSERT_EQ(::lchown(planted.c_str(), kStranger, c.group), 0);
    if (c.type == fs::file_type::regular) {
      ASSERT_EQ(::chmod(planted.c_str(), 0660), 0);
    }
    ASSERT_EQ(SaveAsNobody([&] {
                const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
                if (!WriteInPlace(folder.get(), "s.xml", "<new/>", target, &file, false)) {
                  ::_exit(4);
                }
              }),
              0);
    EXPECT_EQ(ReadFile(target), "<new/>");
    EXPECT_THAT(Entries(dir.path()), ElementsAreArray({".s.xml.journal", "s.xml"}));
    // Killed in the middle: the next open finds the journal through the mark.
    ASSERT_EQ(SaveAsNobody([&] { TearWithJournal(target, "<old/>", "<new/>"); }), 0);
    EXPECT_TRUE(fs::exists(dir.File(".s.xml.journal.1")));
    EXPECT_TRUE(Recover(target));
    EXPECT_EQ(ReadFile(target), "<old/>");
    EXPECT_THAT(Entries(dir.path()), ElementsAreArray({".s.xml.journal", "s.xml"}));
    EXPECT_EQ(fs::symlink_status(planted).type(), c.type);
    fs::remove(planted);
  }
}

TEST(InterruptedWrite, AnInPlaceSaveOfANameThatNoLongerNamesItsFileWritesNothing) {
  // A program that takes no lock deleted or replaced the file since the save examined it, or
  // took the name the save was to create: the save answers false, so its caller locks what the
  // name holds now, and touches nothing.
  TempDir dir;
  const std::string target = dir.File("s.xml"), other = dir.File("other.xml");
  const struct {
    const char* name;
    std::function<void()> meanwhile;
    bool existed;
    std::vector<std::string> left;
  } cases[] = {
      {"deleted", [&] { fs::remove(target); }, true, {}},
      {"replaced by rename",
       [&] {
         WriteFile(other, "<theirs/>");
         fs::rename(other, target);
       },
       true,
       {"s.xml"}},
      {"replaced by a pipe",
       [&] {
         fs::remove(target);
         ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
       },
       true,
       {"s.xml"}},
      {"created by another", [&] { WriteFile(target, "<theirs/>"); }, false, {"s.xml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat info {};
    if (c.existed) {
      WriteFile(target, "<old/>");
      ASSERT_EQ(::stat(target.c_str(), &info), 0);
    }
    c.meanwhile();
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(
        WriteInPlace(folder.get(), "s.xml", "<new/>", target, c.existed ? &info : nullptr, false));
    EXPECT_THAT(Entries(dir.path()), ElementsAreArray(c.left));
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(ReadFile(target), "<theirs/>");
    }
    fs::remove(target);
  }
}

// A program that takes no lock deletes the file a save holds locked, at the very moment the save
// puts its new file in place, and another writer may then create the file anew, locked, and
// save it first or after: a save replaces only the file its own lock holds (or, where the lock
// created the file, the name while it is free), and says so when it cannot, leaving no file of
// its own behind; so neither writer's save is lost and nothing deleted comes back.
TEST(AtomicFile, ASaveUnderALockReplacesOnlyTheFileItHoldsWhateverHappensAtItsRename) {
  TempDir dir;
  const std::string path = dir.File("s.xml");
  FileLock other;
  bool other_saves_later = false;
  const auto deleted = [&] { ASSERT_EQ(::unlink(path.c_str()), 0); };
  const auto created_by_other = [&] {
    other = FileLock::Acquire(path, FileLock::Purpose::kUpdate, "first");
    ASSERT_TRUE(other.created());
    other_saves_later = true;
  };
  const auto saved_by_other = [&] {
    created_by_other();
    ASSERT_TRUE(WriteFileAtomically(path, "b", other));
    other_saves_later = false;
  };
  const struct {
    const char* name;
    bool created;  // the save's lock created the file
    unsigned at;   // the rename before which the others act
    std::function<void()> meanwhile;
    bool refuse_exchanges;
    bool saved;        // what the save answers
    const char* left;  // what the file holds then (nothing: no file)
  } cases[] = {
      {"nothing meanwhile", false, RENAME_EXCHANGE, [] {}, false, true, "a"},
      {"deleted", false, RENAME_EXCHANGE, deleted, false, false, nullptr},
      {"deleted, created by another writer and saved", false, RENAME_EXCHANGE,
       [&] { deleted(), saved_by_other(); }, false, false, "b"},
      {"deleted, created by another writer, saved after", false, RENAME_EXCHANGE,
       [&] { deleted(), created_by_other(); }, false, false, "b"},
      {"deleted, created and saved by another, the new file deleted before it goes back", false,
       RENAME_EXCHANGE,
       [&] {
         deleted(), saved_by_other();
         testing::RenameSeam::Then(RENAME_EXCHANGE, deleted);
       },
       false, false, nullptr},
      {"the file its lock created deleted", true, RENAME_EXCHANGE, deleted, false, true, "a"},
      {"the file its lock created deleted, then created and saved by another", true,
       RENAME_EXCHANGE,
       [&] {
         deleted();
         testing::RenameSeam::Then(RENAME_NOREPLACE, saved_by_other);
       },
       false, false, "b"},
      {"no exchanges: nothing meanwhile", false, RENAME_EXCHANGE, [] {}, true, true, "a"},
      // Where names cannot be exchanged, a replacement after the last look goes unseen.
      {"no exchanges: the file its lock created deleted", true, RENAME_EXCHANGE, deleted, true,
       true, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.created) WriteFile(path, "old");
    FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate, "first");
    ASSERT_EQ(lock.created(), c.created);
    {
      const testing::RenameSeam seam(c.at, c.meanwhile, c.refuse_exchanges);
      EXPECT_EQ(WriteFileAtomically(path, "a", lock), c.saved);
    }
    if (std::exchange(other_saves_later, false)) {
      EXPECT_TRUE(WriteFileAtomically(path, "b", other));
    }
    lock = FileLock();
    other = FileLock();
    if (c.left == nullptr) {
      EXPECT_THAT(Entries(dir.path()), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(Entries(dir.path()), ElementsAreArray({"s.xml"}));
      EXPECT_EQ(ReadFile(path), c.left);
    }
    fs::remove(path);
  }
}

}  // namespace
}  // namespace vantry::fs
