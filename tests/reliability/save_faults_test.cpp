// A save that the file system refuses leaves the old file byte for byte; a save it allows writes
// the whole new file. Full disks, size limits, read-only folders and files, bind-mounted files,
// links, modes, owners and missing folders, each through the store as an application saves; and
// no other user can read a secret out of a save's temporary file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store/cVantry.h"
#include "tests/reliability/child_process.h"
#include "tests/reliability/mounts.h"
#include "tests/reliability/settings_files.h"
#include "tests/testing/access_list.h"
#include "tests/testing/file_size_limit.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

namespace fs = std::filesystem;
using reliability::Mount;

enum class Outcome { kOldKept, kNewWritten };

// What a fault case sets up around one save: the file the store is opened on, the folders that
// must hold no stray file afterwards, and whatever undoes the fault when it is destroyed.
struct Fault {
  std::string open_path;
  std::vector<std::string> clean_folders;
  std::vector<std::string> kept_entries;  // that the save may leave there besides the file
  std::vector<std::shared_ptr<void>> undo;
  std::string skip;  // why the case cannot run here, or empty
};

// Each case gets a fresh folder "data" holding "settings.xml", already written.
struct FaultCase {
  const char* name;  // a test name
  std::function<Fault(const fs::path& data)> inject;
  std::size_t value_bytes;
  Outcome expected;
};

std::string NeedsMounts() {
  if (::geteuid() != 0) return "mounting needs root";
  const std::string reason = reliability::PrepareMounts();
  return reason.empty() ? "" : "mounting is not possible here: " + reason;
}

template <typename T>
std::shared_ptr<void> Keep(T&& value) {
  return std::make_shared<std::decay_t<T>>(std::forward<T>(value));
}

// Where the folder "elsewhere" lies: on the same file system, on a 256 KB tmpfs, or on a 4 MB
// ext4 filled up once the settings file is there (ext4 reserves room block by block, so a failed
// reservation can have taken part of it); or the bound file is on the same file system and the
// folder holding its name is a 64 KB tmpfs filled up, with no room for the save's journal.
enum class Disk { kSame, kSmallTmpfs, kFullExt4, kFullFolder };

// The settings file moved to the folder "elsewhere" beside `data` and bound onto
// data/settings.xml, as a container gets its settings file.
Fault BoundFromElsewhere(const fs::path& data, Disk disk);

Fault Plain(const fs::path& data) {
  Fault fault;
  fault.open_path = (data / "settings.xml").string();
  fault.clean_folders = {data.string()};
  return fault;
}

constexpr char kAccessAttribute[] = "system.posix_acl_access";

// Sets the extended attribute `name` of `path` to `value`; why not, or empty.
std::string SetAttribute(const fs::path& path, const char* name, const std::string& value) {
  if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return "";
  return std::string("no access lists here: ") + std::strerror(errno);
}

// Sets or clears the append-only flag of the folder `path`; false when it cannot.
bool SetAppendOnly(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return done;
}

// Test names for the table's rows; GoogleTest would otherwise print their bytes.
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

const std::vector<FaultCase> kFaultCases = {
    {"FullDiskOnA256KTmpfs",
     [](const fs::path& data) {
       Fault fault = Plain(data);
       fault.skip = NeedsMounts();
       if (!fault.skip.empty()) return fault;
       const std::string old = testing::ReadFile(fault.open_path);
       fault.undo.push_back(Keep(Mount::Tmpfs(data.string(), 256 << 10)));
       testing::WriteFile(fault.open_path, old);
       return fault;
     },
     512 << 10, Outcome::kOldKept},
    {"FileSizeLimit",
     [](const fs::path& data) {
       Fault fault = Plain(data);
       fault.undo.push_back(std::make_shared<testing::FileSizeLimit>(64 << 10));
       return fault;
     },
     128 << 10, Outcome::kOldKept},
    {"ReadOnlyFolder",
     [](const fs::path& data) {
       Fault fault = Plain(data);
       if (::geteuid() != 0) {
         fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
         return fault;
       }
       fault.skip = NeedsMounts();
       if (fault.skip.empty()) fault.undo.push_back(Keep(Mount::ReadOnlyBind(data.string())));
       return fault;
     },
     100, Outcome::kOldKept},
    {"ReadOnlyFile",
     [](const fs::path& data) {
       // Root may write any file, so for root the file is bound onto itself read-only.
       Fault fault = Plain(data);
       if (::geteuid() != 0) {
         fs::permissions(data / "settings.xml", fs::perms::owner_read | fs::perms::group_read);
         return fault;
       }
       fault.skip = NeedsMounts();
       if (fault.skip.empty()) fault.undo.push_back(Keep(Mount::ReadOnlyBind(fault.open_path)));
       return fault;
     },
     100, Outcome::kOldKept},
    {"ReadWriteBindMountedFile",
     [](const fs::path& data) { return BoundFromElsewhere(data, Disk::kSame); }, 100,
     Outcome::kNewWritten},
    {"BindMountedFileOnAFullDisk",
     [](const fs::path& data) { return BoundFromElsewhere(data, Disk::kSmallTmpfs); }, 512 << 10,
     Outcome::kOldKept},
    {"BindMountedFileOnAFullExt4",
     [](const fs::path& data) { return BoundFromElsewhere(data, Disk::kFullExt4); }, 512 << 10,
     Outcome::kOldKept},
    {"BindMountedFileInAFullFolder",
     [](const fs::path& data) { return BoundFromElsewhere(data, Disk::kFullFolder); }, 100,
     Outcome::kOldKept},
    {"SymbolicLinkIntoAnotherFolder",
     [](const fs::path& data) {
       const fs::path real = data.parent_path() / "real";
       fs::create_directory(real);
       fs::rename(data / "settings.xml", real / "settings.xml");
       fs::create_symlink("../real/settings.xml", data / "link.xml");
       Fault fault = Plain(data);
       fault.open_path = (data / "link.xml").string();
       fault.clean_folders.push_back(real.string());
       return fault;
     },
     100, Outcome::kNewWritten},
    {"Mode0640",
     [](const fs::path& data) {
       fs::permissions(data / "settings.xml",
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       return Plain(data);
     },
     100, Outcome::kNewWritten},
    {"SharedByAnAccessList",
     [](const fs::path& data) {
       // A 0600 file that user 65534 may read through its list: the mask shows as group read.
       fs::permissions(data / "settings.xml", fs::perms::owner_read | fs::perms::owner_write);
       using namespace testing;
       Fault fault = Plain(data);
       fault.skip = SetAttribute(data / "settings.xml", kAccessAttribute,
                                 AccessList({{kUserObj, 6, kNoId},
                                             {kUser, 4, 65534},
                                             {kGroupObj, 0, kNoId},
                                             {kMask, 4, kNoId},
                                             {kOther, 0, kNoId}}));
       return fault;
     },
     100, Outcome::kNewWritten},
    {"FolderWithADefaultAccessList",
     [](const fs::path& data) {
       // New files of the folder are readable by user 65534; the settings file, 0640, is not.
       fs::permissions(data / "settings.xml",
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       using namespace testing;
       Fault fault = Plain(data);
       fault.skip = SetAttribute(data, "system.posix_acl_default",
                                 AccessList({{kUserObj, 7, kNoId},
                                             {kUser, 4, 65534},
                                             {kGroupObj, 5, kNoId},
                                             {kMask, 5, kNoId},
                                             {kOther, 0, kNoId}}));
       return fault;
     },
     100, Outcome::kNewWritten},
    {"AppendOnlyFolder",
     [](const fs::path& data) {
       // Nothing in the folder can be renamed or removed: a temporary file would stay for ever.
       Fault fault = Plain(data);
       if (!SetAppendOnly(data.string(), true)) {
         fault.skip = "cannot make a folder append-only (needs root on ext4 or the like)";
       } else {
         // The one journal in-place saves there reuse, as it cannot be removed.
         fault.kept_entries = {".settings.xml.journal"};
         fault.undo.push_back(std::shared_ptr<void>(
             nullptr, [folder = data.string()](void*) { SetAppendOnly(folder, false); }));
       }
       return fault;
     },
     100, Outcome::kNewWritten},
    {"OwnedByAnotherUser",
     [](const fs::path& data) {
       Fault fault = Plain(data);
       if (::geteuid() != 0) {
         fault.skip = "only root may give a file to another user";
       } else if (::chown(fault.open_path.c_str(), 65534, 65534) != 0 ||
                  ::chmod(fault.open_path.c_str(), 0600) != 0) {
         fault.skip = "cannot give the file to user 65534";
       }
       return fault;
     },
     100, Outcome::kNewWritten},
};

// Fills the file system of `folder` with the file "fill" until it has no block left.
void FillUp(const fs::path& folder) {
  const int fd = ::open((folder / "fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string block(4096, 'f');
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

Fault BoundFromElsewhere(const fs::path& data, Disk disk) {
  Fault fault = Plain(data);
  fault.skip = NeedsMounts();
  if (!fault.skip.empty()) return fault;
  const fs::path elsewhere = data.parent_path() / "elsewhere";
  fs::create_directory(elsewhere);
  if (disk == Disk::kFullFolder) {
    const std::string old = testing::ReadFile(fault.open_path);
    fault.undo.push_back(Keep(Mount::Tmpfs(data.string(), 64 << 10)));
    testing::WriteFile(fault.open_path, old);
  } else if (disk == Disk::kSmallTmpfs) {
    fault.undo.push_back(Keep(Mount::Tmpfs(elsewhere.string(), 256 << 10)));
  } else if (disk == Disk::kFullExt4) {
    if (std::system("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0) {
      fault.skip = "mkfs.ext4 or losetup is missing";
      return fault;
    }
    const std::string image = (data.parent_path() / "ext4.img").string();
    fault.undo.push_back(Keep(Mount::Ext4(image, elsewhere.string(), 4 << 20)));
  }
  fs::copy_file(data / "settings.xml", elsewhere / "settings.xml");
  if (disk == Disk::kFullExt4) FillUp(elsewhere);
  fault.undo.push_back(Keep(Mount::Bind((elsewhere / "settings.xml").string(), fault.open_path)));
  if (disk == Disk::kFullFolder) FillUp(data);
  fault.clean_folders.push_back(elsewhere.string());
  return fault;
}

struct FileState {
  bool exists = false;
  bool is_link = false;
  fs::perms mode{};
  uid_t uid = 0;
  gid_t gid = 0;
  std::string access_list;
  std::string bytes;
};

FileState StateOf(const fs::path& path) {
  FileState state;
  std::error_code error;
  state.is_link = fs::is_symlink(fs::symlink_status(path, error));
  if (!fs::exists(path, error)) return state;
  state.exists = true;
  state.mode = fs::status(path).permissions();
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    state.uid = info.st_uid;
    state.gid = info.st_gid;
  }
  state.access_list = testing::Attribute(path.string(), kAccessAttribute);
  state.bytes = testing::ReadFile(path.string());
  return state;
}

class SaveFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SaveFaults, LeaveTheOldFileByteForByteOrTheWholeNewOne) {
  const FaultCase& fault_case = GetParam();
  testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  {
    cVantry writer;
    ASSERT_TRUE(writer.OpenXMLFile((data / "settings.xml").string()));
    writer.SaveSetting("app", "window", "left", "120");
    writer.SaveSetting("app", "window", "note", "kept & whole");
  }

  Fault fault = fault_case.inject(data);
  if (!fault.skip.empty()) GTEST_SKIP() << fault.skip;
  const FileState before = StateOf(fault.open_path);
  const std::string value(fault_case.value_bytes, 'n');
  {
    cVantry store;
    ASSERT_TRUE(store.OpenXMLFile(fault.open_path, false));
    store.SaveSetting("app", "window", "left", value);
  }

  // Checked with the fault still in place: a mount hides what was written under it.
  const FileState after = StateOf(fault.open_path);
  ASSERT_TRUE(after.exists);
  EXPECT_EQ(after.is_link, before.is_link);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.uid, before.uid);
  EXPECT_EQ(after.gid, before.gid);
  EXPECT_EQ(after.access_list, before.access_list);
  if (fault_case.expected == Outcome::kOldKept) {
    EXPECT_EQ(after.bytes, before.bytes) << "the old file was changed";
  } else {
    cVantry reader;
    ASSERT_TRUE(reader.OpenXMLFile(fault.open_path, false));
    EXPECT_EQ(reader.GetSetting("app", "window", "left"), value);
    EXPECT_EQ(reader.GetSetting("app", "window", "note"), "kept & whole");
  }
  std::vector<std::string> expected = {"settings.xml", "link.xml", "fill", "lost+found"};
  expected.insert(expected.end(), fault.kept_entries.begin(), fault.kept_entries.end());
  for (const std::string& folder : fault.clean_folders) {
    EXPECT_EQ(reliability::StrayEntries(folder, expected), std::vector<std::string>{})
        << "in " << folder;
  }
  for (const std::string& kept : fault.kept_entries) {
    EXPECT_EQ(fs::file_size(data / kept), 0u) << kept << " still holds a copy";
  }
  fault.undo.clear();
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(SaveFaultsMissingFolder, CreatingThereWritesNothingAnywhere) {
  testing::TempDir dir;
  cVantry store;
  EXPECT_ANY_THROW(store.OpenXMLFile(dir.File("missing/settings.xml")));
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(reliability::StrayEntries(dir.path().string(), {}), std::vector<std::string>{});
}

// What the watcher saw: the files made in the folder, and how many of them it could open.
struct Watched {
  int created = 0;
  int opened = 0;
};

// As user 65534, opens every file made in `folder` the moment it appears, until `stop` is closed;
// sends what it saw through `result`. An open file could be read to the end later.
int WatchAsAnotherUser(const std::string& folder, reliability::Pipe& stop,
                       reliability::Pipe& result) {
  stop.CloseWriteEnd();
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
  const int events = ::inotify_init1(IN_CLOEXEC);
  if (events < 0 || ::inotify_add_watch(events, folder.c_str(), IN_CREATE) < 0) return 3;
  if (!result.Write("r")) return 4;  // watching
  Watched seen;
  alignas(inotify_event) char buffer[64 << 10];
  pollfd fds[] = {{events, POLLIN, 0}, {stop.read_end(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return 5;
    if (fds[0].revents == 0 && fds[1].revents != 0) break;
    const ssize_t length = ::read(events, buffer, sizeof buffer);
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      ++seen.created;
      const int fd = ::open((folder + "/" + event->name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ++seen.opened;
      ::close(fd);
    }
  }
  return result.Write(std::string(reinterpret_cast<const char*>(&seen), sizeof seen)) ? 0 : 4;
}

TEST(SaveFaultsTemporaryFiles, NoOtherUserCanOpenOneWhileASecretIsSaved) {
  if (::geteuid() != 0) GTEST_SKIP() << "watching as another user needs root";
  constexpr int kSaves = 300;
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  const std::string path = dir.File("settings.xml");
  cVantry store;
  ASSERT_TRUE(store.OpenXMLFile(path));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

  reliability::Pipe stop, result;
  const pid_t watcher = reliability::StartChild(
      [&] { return WatchAsAnotherUser(dir.path().string(), stop, result); });
  stop.CloseReadEnd();
  result.CloseWriteEnd();
  char ready = 0;
  ASSERT_EQ(::read(result.read_end(), &ready, 1), 1) << "the watcher did not start";
  for (int save = 0; save < kSaves; ++save) {
    store.SaveSetting("app", "account", "password", "secret " + std::to_string(save));
  }
  stop.CloseWriteEnd();
  const std::string report = result.ReadToEnd();
  const reliability::ChildExit exit = reliability::WaitForChild(watcher);
  ASSERT_TRUE(exit.exited && exit.exit_code == 0) << exit.Describe();
  ASSERT_EQ(report.size(), sizeof(Watched));
  Watched seen;
  std::memcpy(&seen, report.data(), sizeof seen);
  EXPECT_GE(seen.created, kSaves) << "the watcher missed the saves";
  EXPECT_EQ(seen.opened, 0) << "another user opened temporary files holding the secret";
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::printf(
      "[ figures  ] %d saves of a 0600 file, %d temporary files seen by another user, "
      "%d of them opened\n",
      kSaves, seen.created, seen.opened);
}

// The state a kill left in the middle of an in-place save: the bytes of the bound file and of the
// journal beside its name.
struct Interrupted {
  std::string file;
  std::uintmax_t journal_bytes = 0;
};

// Starts a child saving a new value of `size` bytes of 'b' into `path` (a bound file whose value
// is of 'a's), and kills it with SIGKILL the moment the first page of the file shows the new
// bytes, in the middle of the overwrite.
Interrupted KillInPlaceSave(const std::string& path, const fs::path& journal, std::size_t size) {
  const int watch = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const pid_t child = reliability::StartChild([&] {
    cVantry store;
    if (!store.OpenXMLFile(path, false)) return 1;
    store.SaveSetting("app", "window", "left", std::string(size, 'b'));
    return 0;
  });
  char page[4096];
  bool ended = false;  // by itself, before the overwrite was seen: the save failed early
  for (int status = 0; !ended; ended = ::waitpid(child, &status, WNOHANG) == child) {
    const ssize_t got = ::pread(watch, page, sizeof page, 0);
    if (got <= 0 || std::memchr(page, 'b', static_cast<std::size_t>(got)) != nullptr) break;
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    reliability::WaitForChild(child);
  }
  ::close(watch);
  std::error_code error;
  return {.file = testing::ReadFile(path), .journal_bytes = fs::file_size(journal, error)};
}

TEST(SaveFaultsKilledInPlace, TheNextOpenOrSaveThroughAnyNamePutsTheOldFileBack) {
  if (const std::string skip = NeedsMounts(); !skip.empty()) GTEST_SKIP() << skip;
  constexpr std::size_t kValueBytes = 8 << 20;
  enum class Next { kOpen, kSave, kOtherName };
  int torn = 0, late = 0;
  for (const Next next : {Next::kOpen, Next::kSave, Next::kOtherName}) {
    SCOPED_TRACE(next == Next::kOpen   ? "the next open"
                 : next == Next::kSave ? "the next save"
                                       : "an open and save through a second bind of the file");
    testing::TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path other = dir.path() / "other";
    fs::create_directory(data);
    fs::create_directory(other);
    const std::string path = (data / "settings.xml").string();
    const std::string second = (other / "settings.xml").string();
    const std::string old_value(kValueBytes, 'a');
    {
      cVantry writer;
      ASSERT_TRUE(writer.OpenXMLFile(path));
      writer.SaveSetting("app", "window", "left", old_value);
    }
    Fault fault = BoundFromElsewhere(data, Disk::kSame);
    testing::WriteFile(second, "");
    // The same file bound onto a second name, in a folder the journal is never beside.
    const reliability::Mount second_bind = reliability::Mount::Bind(path, second);
    const std::string old_file = testing::ReadFile(path);
    cVantry early;  // opened before the kill, saving after it
    ASSERT_TRUE(early.OpenXMLFile(path, false));

    const Interrupted left = KillInPlaceSave(path, data / ".settings.xml.journal", kValueBytes);
    EXPECT_GT(left.journal_bytes, kValueBytes) << "the kill came after the journal was discarded";
    if (left.file != old_file && left.file.find("aaaa") != std::string::npos) ++torn;
    // On a busy machine the kill can land after the whole overwrite was flushed and its mark
    // removed: the file is then the new one, whole, and the journal left is stale. Old or new
    // are both what a crash may leave there; torn never.
    const bool overwritten = left.file != old_file && left.file.find("aaaa") == std::string::npos;
    late += overwritten;
    const auto whole = [&](const std::string& value) {
      return value == old_value || (overwritten && value == std::string(kValueBytes, 'b'));
    };

    if (next == Next::kSave) {
      early.SaveSetting("app", "window", "note", "after the kill");
    } else {
      cVantry reader;
      ASSERT_TRUE(reader.OpenXMLFile(next == Next::kOpen ? path : second, false));
      EXPECT_TRUE(whole(reader.GetSetting("app", "window", "left")));
      if (!overwritten) {
        EXPECT_EQ(testing::ReadFile(path), old_file);
      }
      if (next == Next::kOtherName) reader.SaveSetting("app", "window", "note", "after the kill");
    }
    cVantry check;
    ASSERT_TRUE(check.OpenXMLFile(path, false));
    EXPECT_TRUE(whole(check.GetSetting("app", "window", "left"))) << "neither old nor new";
    EXPECT_EQ(check.GetSetting("app", "window", "note"),
              next == Next::kOpen ? "" : "after the kill")
        << "a later save was undone by the journal";
    EXPECT_EQ(reliability::StrayEntries(data.string(), {"settings.xml"}),
              std::vector<std::string>{});
  }
  std::printf(
      "[ figures  ] 3 in-place saves of an 8 MB bound file killed mid-write, %d left "
      "torn, all put back to the old file (once through a second bind of the file); %d killed "
      "only after the whole overwrite\n",
      torn, late);
}

}  // namespace
}  // namespace vantry
