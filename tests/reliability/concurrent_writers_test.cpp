// Writers sharing one settings file: every state the file goes through is one writer's whole
// document, and no writer's setting is lost, whether the writers are processes (the shell tool,
// many at once, creating the file among them) or instances in one process, and whether the file
// is deleted under them. Each save takes the file's lock and, when the file changed since the
// writer read it, applies the writer's own changes to the file as it is now.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"
#include "tests/component_fixture.h"
#include "tests/reliability/child_process.h"
#include "tests/reliability/mounts.h"
#include "tests/testing/rename_seam.h"
#include "tests/testing/temp_dir.h"

extern char** environ;

namespace vantry {
namespace {

constexpr int kSavesPerWriter = 200;
constexpr std::size_t kValueBytes = 64 << 10;

// A writer's value: its name and save number, repeated to kValueBytes. A reader can tell a whole
// value from one that mixes two writes, or one cut short.
std::string ValueOf(const std::string& owner) {
  std::string value;
  while (value.size() < kValueBytes) value += owner + ";";
  return value;
}

std::string Owner(char writer, int save) { return std::string(1, writer) + std::to_string(save); }

// Each save reopens the file, as two applications sharing it would.
int Write(const std::string& path, char writer) {
  for (int save = 0; save < kSavesPerWriter; ++save) {
    cVantry store;
    if (!store.OpenXMLFile(path, false)) return 2;
    store.SaveSetting("shared", "writers", std::string(1, writer), ValueOf(Owner(writer, save)));
  }
  return 0;
}

// Whether the file at `path` loads and each writer's key holds one whole value or nothing; the
// owners of the values go to `owners`.
::testing::AssertionResult IsOneWritersDocument(const std::string& path,
                                                std::vector<std::string>* owners) {
  cVantry reader;
  try {
    reader.OpenXMLFile(path, false);
  } catch (...) {
    return ::testing::AssertionFailure() << "the file does not load";
  }
  owners->clear();
  for (const char* writer : {"a", "b"}) {
    const std::string value = reader.GetSetting("shared", "writers", writer);
    if (value.empty()) continue;
    const std::string owner = value.substr(0, value.find(';'));
    if (value != ValueOf(owner)) {
      return ::testing::AssertionFailure() << "key " << writer << " holds a broken value";
    }
    owners->push_back(owner);
  }
  return ::testing::AssertionSuccess();
}

TEST(ConcurrentWriters, EveryStateOfTheFileIsOneWritersWholeDocument) {
  testing::TempDir dir;
  const std::string path = dir.File("shared.xml");
  {
    cVantry store;
    ASSERT_TRUE(store.OpenXMLFile(path));
  }
  const pid_t a = reliability::StartChild([&] { return Write(path, 'a'); }, 120);
  const pid_t b = reliability::StartChild([&] { return Write(path, 'b'); }, 120);

  // Read while they write, until both have ended.
  int reads = 0;
  std::vector<std::string> owners;
  std::vector<pid_t> running = {a, b};
  while (!running.empty()) {
    ASSERT_TRUE(IsOneWritersDocument(path, &owners)) << "after " << reads << " reads";
    ++reads;
    for (auto child = running.begin(); child != running.end();) {
      int status = 0;
      if (::waitpid(*child, &status, WNOHANG) == 0) {
        ++child;
        continue;
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
      child = running.erase(child);
    }
  }
  // Neither writer's last value was lost to the other's saves.
  ASSERT_TRUE(IsOneWritersDocument(path, &owners));
  EXPECT_EQ(owners, (std::vector<std::string>{Owner('a', kSavesPerWriter - 1),
                                              Owner('b', kSavesPerWriter - 1)}));
  std::printf("[ figures  ] %d saves by each of 2 writers; %d whole states read while they ran\n",
              kSavesPerWriter, reads);
}

constexpr int kWriters = 50;
constexpr int kRounds = 9;

std::string Key(int round, int writer) {
  return "k" + std::to_string(round) + "_" + std::to_string(writer);
}

// How many of the kRounds x kWriters settings `store` lacks or holds wrongly.
int Lost(cVantry& store) {
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int writer = 0; writer < kWriters; ++writer) {
      const std::string key = Key(round, writer);
      lost += store.GetSetting("app", "writers", key, "missing") != "v" + key;
    }
  }
  return lost;
}

class ConcurrentTools : public testing::ComponentTest {};

TEST_F(ConcurrentTools, FiftyShellToolsAtOnceLoseNoSettingAndAllSucceed) {
  ASSERT_EQ(testing::RegisterModule(testing::kVantryModule), S_OK);
  const std::string path = dir_.File("shared.xml");  // created by the first round's writers
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> tools;
    for (int writer = 0; writer < kWriters; ++writer) {
      const std::string key = Key(round, writer), value = "v" + key;
      const char* argv[] = {VANTRY_TOOL, "set",       path.c_str(),  "app",
                            "writers",   key.c_str(), value.c_str(), nullptr};
      pid_t pid = 0;
      ASSERT_EQ(
          ::posix_spawn(&pid, VANTRY_TOOL, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
      tools.push_back(pid);
    }
    for (const pid_t pid : tools) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  cVantry reader;
  ASSERT_TRUE(reader.OpenXMLFile(path, false));
  const int lost = Lost(reader);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(failed, 0);
  std::printf("[ figures  ] %d rounds of %d parallel vantry set: %d of %d lost, %d failed\n",
              kRounds, kWriters, lost, kRounds * kWriters, failed);
}

TEST(ConcurrentWriters, TwoInstancesInOneProcessKeepEachOthersChanges) {
  testing::TempDir dir;
  const std::string path = dir.File("shared.xml");
  cVantry first, second;
  ASSERT_TRUE(first.OpenXMLFile(path));
  ASSERT_TRUE(second.OpenXMLFile(path));
  for (int round = 0; round < kRounds; ++round) {
    for (int writer = 0; writer < kWriters; ++writer) {
      const std::string key = Key(round, writer);
      // Alternating, each instance's document is behind the file at every save.
      (writer % 2 == 0 ? first : second).SaveSetting("app", "writers", key, "v" + key);
    }
  }
  cVantry reader;
  ASSERT_TRUE(reader.OpenXMLFile(path, false));
  EXPECT_EQ(Lost(reader), 0);
  // Each instance holds what it last wrote over: the other's keys up to then.
  EXPECT_EQ(first.GetSetting("app", "writers", Key(kRounds - 1, kWriters - 1)), "");
  EXPECT_EQ(second.GetSetting("app", "writers", Key(kRounds - 1, 0)), "v" + Key(kRounds - 1, 0));

  // Deletions and batches are merged the same way, in the order they were made.
  first.SetAutoSave(false);
  EXPECT_TRUE(first.DeleteSetting("app", "writers", Key(0, 1)));  // the second's
  first.SetSetting("app", "writers", Key(0, 3), "again");
  first.SetSetting("app", "writers", Key(0, 3), "latest");
  second.SetSetting("app", "writers", "late", "kept");
  first.Save();
  second.SetSetting("app", "writers", "later", "kept");
  ASSERT_TRUE(reader.OpenXMLFile(path, false));
  EXPECT_FALSE(reader.HasSetting("app", "writers", Key(0, 1)));
  EXPECT_EQ(reader.GetSetting("app", "writers", Key(0, 3)), "latest");
  EXPECT_EQ(reader.GetSetting("app", "writers", "late"), "kept");
  EXPECT_EQ(reader.GetSetting("app", "writers", "later"), "kept");
}

constexpr int kLongWriters = 6;
constexpr int kDeletions = 5;
constexpr int kSetsPerRound = 4;

std::string RoundSection(int round) { return "r" + std::to_string(round); }
std::string RoundKey(int writer, int set) {
  return "w" + std::to_string(writer) + "_" + std::to_string(set);
}

// An instance opened once, long before it writes: before each round it waits for a byte on
// `go` (the file has just been deleted), then sets its keys of the round, each acknowledged (a
// raising set), and reports on `done`.
int WriteEachRound(const std::string& path, int writer, int go, int done) {
  cVantry store;
  if (!store.OpenXMLFile(path, false) || ::write(done, "o", 1) != 1) return 2;
  for (int round = 0; round < kDeletions; ++round) {
    char start = 0;
    if (::read(go, &start, 1) != 1) return 3;
    for (int set = 0; set < kSetsPerRound; ++set) {
      try {
        store.SetSetting("app", RoundSection(round), RoundKey(writer, set), "v");
      } catch (const runtime::RaisedError& error) {
        std::fprintf(stderr, "writer %d: %s\n", writer, error.Description.c_str());
        return 4;
      }
    }
    if (::write(done, "d", 1) != 1) return 5;
  }
  return 0;
}

TEST(ConcurrentWriters, AFileDeletedUnderOpenInstancesKeepsEverySetAfterItAndNothingBefore) {
  testing::TempDir dir;
  const std::string path = dir.File("deleted.xml");
  {
    cVantry store;
    ASSERT_TRUE(store.OpenXMLFile(path));
    store.SaveSetting("app", "before", "doomed", "x");
  }
  std::vector<std::unique_ptr<reliability::Pipe>> go;
  reliability::Pipe done;
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kLongWriters; ++writer) {
    go.push_back(std::make_unique<reliability::Pipe>());
    const int go_end = go.back()->read_end();
    writers.push_back(reliability::StartChild(
        [&, writer, go_end] { return WriteEachRound(path, writer, go_end, done.write_end()); },
        60));
  }
  const auto await = [&](int count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    for (std::size_t got = 0; got < bytes.size();) {
      const ssize_t n = ::read(done.read_end(), bytes.data() + got, bytes.size() - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  };
  ASSERT_TRUE(await(kLongWriters)) << "a writer did not open the file";
  int lost = 0, resurrected = 0;
  for (int round = 0; round < kDeletions; ++round) {
    ASSERT_TRUE(std::filesystem::remove(path));
    for (const auto& pipe : go) ASSERT_TRUE(pipe->Write("g"));
    if (!await(kLongWriters)) break;  // a writer failed: its exit status says how
    // The file as the round left it holds every set of the round and nothing from before the
    // deletion.
    cVantry reader;
    ASSERT_TRUE(reader.OpenXMLFile(path, false));
    for (int writer = 0; writer < kLongWriters; ++writer) {
      for (int set = 0; set < kSetsPerRound; ++set) {
        lost += !reader.HasSetting("app", RoundSection(round), RoundKey(writer, set));
      }
    }
    resurrected += reader.HasSetting("app", "before", "doomed");
    for (int earlier = 0; earlier < round; ++earlier) {
      resurrected += !reader.GetAllSettings("app", RoundSection(earlier)).empty();
    }
  }
  for (const pid_t writer : writers) {
    const reliability::ChildExit exit = reliability::WaitForChild(writer);
    EXPECT_TRUE(exit.exited && exit.exit_code == 0) << exit.Describe();
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(resurrected, 0);
  std::printf(
      "[ figures  ] %d instances x %d deletions x %d sets: %d of %d lost, %d rounds with "
      "deleted settings back\n",
      kLongWriters, kDeletions, kSetsPerRound, lost, kLongWriters * kDeletions * kSetsPerRound,
      resurrected);
}

// How many of `body`'s calls, 200 in each of 3 processes, fail while this process deletes the
// file `path` over and over, as a tool that takes no lock would.
int FailuresWhileDeleted(const std::string& path, const std::function<void(cVantry&)>& body) {
  std::vector<pid_t> children;
  for (int child = 0; child < 3; ++child) {
    children.push_back(reliability::StartChild(
        [&] {
          cVantry store;
          int failures = 0;
          for (int call = 0; call < 200; ++call) {
            try {
              body(store);
            } catch (const runtime::RaisedError& error) {
              if (failures++ == 0) std::fprintf(stderr, "%s\n", error.Description.c_str());
            }
          }
          return std::min(failures, 100);
        },
        60));
  }
  int failures = 0;
  for (const pid_t child : children) {
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) ::unlink(path.c_str());
    failures += WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }
  return failures;
}

TEST(ConcurrentWriters, OpeningWithCreateAndSavingSucceedWhileAToolDeletesTheFile) {
  testing::TempDir dir;
  const std::string path = dir.File("vanishing.xml");
  EXPECT_EQ(FailuresWhileDeleted(path, [&](cVantry& store) { store.OpenXMLFile(path, true); }), 0);
  int call = 0;
  EXPECT_EQ(FailuresWhileDeleted(path,
                                 [&](cVantry& store) {
                                   if (!store.IsOpen()) store.OpenXMLFile(path, true);
                                   store.SetSetting("app", "s", "k" + std::to_string(call++), "v");
                                 }),
            0);
}

// The moment a save puts its new file in place, a tool that takes no lock deletes the file, and
// another instance saves meanwhile (creating the file anew, under its lock) or none does: the
// first save replaces only the file it locked, so it locks the one in its place, applies its own
// change to it and saves; both sets stay, and what was deleted does not come back.
TEST(ConcurrentWriters, AFileDeletedInTheMiddleOfASaveKeepsBothInstancesSets) {
  for (const bool other_saves : {true, false}) {
    SCOPED_TRACE(other_saves ? "another instance saves meanwhile" : "no one saves meanwhile");
    testing::TempDir dir;
    const std::string path = dir.File("s.xml");
    cVantry first, second;
    ASSERT_TRUE(first.OpenXMLFile(path));
    first.SetSetting("app", "s", "doomed", "x");
    ASSERT_TRUE(second.OpenXMLFile(path, false));
    {
      const testing::RenameSeam seam(RENAME_EXCHANGE, [&] {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        if (other_saves) second.SetSetting("app", "s", "second", "2");
      });
      first.SetSetting("app", "s", "first", "1");
    }
    cVantry reader;
    ASSERT_TRUE(reader.OpenXMLFile(path, false));
    EXPECT_EQ(reader.GetSetting("app", "s", "first"), "1");
    EXPECT_EQ(reader.GetSetting("app", "s", "second"), other_saves ? "2" : "");
    EXPECT_FALSE(reader.HasSetting("app", "s", "doomed"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a file of a save was left behind";
  }
}

constexpr int kStressWriters = 6;
constexpr int kStressSets = 150;

// Sets its keys one by one (raising sets) on an instance opened once, and reports each on
// `report`: 'y' acknowledged, 'n' failed.
int SetAndReport(const std::string& path, int writer, int report) {
  cVantry store;
  if (!store.OpenXMLFile(path)) return 2;
  for (int set = 0; set < kStressSets; ++set) {
    bool acknowledged = true;
    try {
      store.SetSetting("app", "w" + std::to_string(writer), "k" + std::to_string(set), "v");
    } catch (const runtime::RaisedError& error) {
      std::fprintf(stderr, "writer %d: %s\n", writer, error.Description.c_str());
      acknowledged = false;
    }
    if (::write(report, acknowledged ? "y" : "n", 1) != 1) return 3;
  }
  return 0;
}

// Writers in processes of their own while a tool that takes no lock deletes the file over and
// over, by moving it away (a deletion that keeps what it deleted, so that a set deleted after it
// was acknowledged can be told from a set lost). Every acknowledged set is in the last file or
// in exactly one file the tool moved away, and in no more than one: nothing lost, nothing deleted
// back. Before a save replaced only the file its lock held, a save whose file was deleted under
// its lock could replace the file another writer had just created and saved, or be replaced by
// it.
TEST(ConcurrentWriters, NoAcknowledgedSetIsLostOrComesBackWhileAToolDeletesTheFileInALoop) {
  testing::TempDir dir;
  const std::string path = dir.File("s.xml");
  const std::filesystem::path gone = dir.path() / "gone";
  std::filesystem::create_directory(gone);
  std::vector<std::unique_ptr<reliability::Pipe>> reports;
  std::vector<pid_t> writers;
  const auto started = std::chrono::steady_clock::now();
  for (int writer = 0; writer < kStressWriters; ++writer) {
    reports.push_back(std::make_unique<reliability::Pipe>());
    const int report = reports.back()->write_end();
    writers.push_back(reliability::StartChild(
        [&, writer, report] { return SetAndReport(path, writer, report); }, 60));
    reports.back()->CloseWriteEnd();
  }
  int moves = 0;
  std::vector<int> status(writers.size(), -1);
  for (std::size_t running = writers.size(); running > 0;) {
    const std::string grave = (gone / (std::to_string(moves) + ".xml")).string();
    if (::rename(path.c_str(), grave.c_str()) == 0) ++moves;
    ::usleep(2000);
    for (std::size_t i = 0; i < writers.size(); ++i) {
      int code = 0;
      if (status[i] == -1 && ::waitpid(writers[i], &code, WNOHANG) == writers[i]) {
        status[i] = WIFEXITED(code) ? WEXITSTATUS(code) : 100;
        --running;
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // How many of the files, the last one and those moved away, hold each writer's key.
  std::vector<std::string> files = {path};
  for (int move = 0; move < moves; ++move) {
    files.push_back((gone / (std::to_string(move) + ".xml")).string());
  }
  std::vector<std::vector<int>> holders(kStressWriters, std::vector<int>(kStressSets, 0));
  for (const std::string& file : files) {
    if (!std::filesystem::exists(file)) continue;
    cVantry reader;
    ASSERT_NO_THROW(reader.OpenXMLFile(file, false)) << file;
    for (int writer = 0; writer < kStressWriters; ++writer) {
      for (const auto& [key, value] : reader.GetAllSettings("app", "w" + std::to_string(writer))) {
        ++holders[static_cast<std::size_t>(writer)][std::stoul(key.substr(1))];
      }
    }
  }
  int acknowledged = 0, failed = 0, lost = 0, back = 0;
  for (int writer = 0; writer < kStressWriters; ++writer) {
    const std::size_t w = static_cast<std::size_t>(writer);
    EXPECT_EQ(status[w], 0) << "writer " << writer;
    const std::string report = reports[w]->ReadToEnd();
    for (std::size_t set = 0; set < report.size(); ++set) {
      const bool yes = report[set] == 'y';
      acknowledged += yes;
      failed += !yes;
      lost += yes && holders[w][set] == 0;
      back += holders[w][set] > 1;
    }
  }
  EXPECT_EQ(acknowledged, kStressWriters * kStressSets);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(back, 0);
  std::printf(
      "[ figures  ] %d writers x %d sets, the file deleted %d times in %.1f s: %d acknowledged, "
      "%d failed, %d lost, %d back after their deletion\n",
      kStressWriters, kStressSets, moves, seconds, acknowledged, failed, lost, back);
}

TEST(ConcurrentWriters, AReaderHoldingALockOnTheWholeFileFailsASaveInBoundedTimeLosingNothing) {
  // Any user who may read the file may lock all of it for reading, for as long as it likes.
  testing::TempDir dir;
  const std::string path = dir.File("held.xml");
  cVantry store;
  ASSERT_TRUE(store.OpenXMLFile(path));
  store.SaveSetting("app", "s", "k", "old");
  const std::string before = testing::ReadFile(path);
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct flock whole = {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &whole), 0);

  const auto started = std::chrono::steady_clock::now();
  store.SaveSetting("app", "s", "k", "new");  // fails, silently as SaveSetting does
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(testing::ReadFile(path), before) << "written under another holder's lock";
  EXPECT_EQ(store.GetSetting("app", "s", "k"), "new") << "the change is kept for a later save";
  ::close(reader);
  store.Save();
  cVantry later;
  ASSERT_TRUE(later.OpenXMLFile(path, false));
  EXPECT_EQ(later.GetSetting("app", "s", "k"), "new");
  std::printf("[ figures  ] a save behind a lock held for ever gave up after %.1f s\n",
              std::chrono::duration<double>(waited).count());
  EXPECT_LT(waited, std::chrono::seconds(20));
}

// Where the file system keeps times to whole seconds (ext4 with 128-byte inodes), two saves
// within one second leave the file's size and times as they were: saved by rename, the second's
// new file gets back the inode number the first one freed; written in place (a file bound onto
// the name), the inode is the same. An instance opened before both must still see the change,
// and keep both other writers' values.
TEST(ConcurrentWriters, SavesWithinOneSecondOnWholeSecondTimesAreSeenByAnEarlierInstance) {
  if (const std::string reason = reliability::PrepareMounts(); !reason.empty()) {
    GTEST_SKIP() << "mounting is not possible here: " << reason;
  }
  if (std::system("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0) {
    GTEST_SKIP() << "mkfs.ext4 or losetup is missing";
  }
  testing::TempDir dir;
  const std::filesystem::path disk = dir.path() / "disk";
  std::filesystem::create_directory(disk);
  const reliability::Mount ext4 =
      reliability::Mount::Ext4(dir.File("disk.img"), disk.string(), 32 << 20, "-I 128");
  const std::string real = (disk / "bound.xml").string();
  testing::WriteFile(real, "<?xml version=\"1.0\"?>\n<vantry/>\n");
  testing::WriteFile(dir.File("bound.xml"), "");
  const reliability::Mount bound = reliability::Mount::Bind(real, dir.File("bound.xml"));
  struct Case {
    const char* how;
    std::string path;
    bool renamed;
  };
  for (const Case& each : {Case{"by rename", (disk / "s.xml").string(), true},
                           Case{"in place", dir.File("bound.xml"), false}}) {
    SCOPED_TRACE(each.how);
    int hidden = 0;  // tries whose saves left the stamp of the earlier instance's file as it was
    for (int attempt = 0; attempt < 10 && hidden < 3; ++attempt) {
      if (each.renamed) std::filesystem::remove(each.path);
      {
        cVantry first;
        ASSERT_TRUE(first.OpenXMLFile(each.path));
        first.SetSetting("app", "s", "k", "value0");
      }
      cVantry earlier;
      ASSERT_TRUE(earlier.OpenXMLFile(each.path, false));
      struct stat before, after;
      ASSERT_EQ(::stat(each.path.c_str(), &before), 0);
      for (const char* value : {"value1", "value2"}) {
        cVantry other;
        ASSERT_TRUE(other.OpenXMLFile(each.path, false));
        other.SetSetting("app", "s", "k", value);
      }
      ASSERT_EQ(::stat(each.path.c_str(), &after), 0);
      hidden += before.st_ino == after.st_ino && before.st_size == after.st_size &&
                before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                before.st_ctim.tv_sec == after.st_ctim.tv_sec && after.st_ctim.tv_nsec == 0;
      earlier.SetSetting("app", "s", "j", "fromA");
      cVantry reader;
      ASSERT_TRUE(reader.OpenXMLFile(each.path, false));
      EXPECT_EQ(reader.GetSetting("app", "s", "k"), "value2") << "attempt " << attempt;
      EXPECT_EQ(reader.GetSetting("app", "s", "j"), "fromA") << "attempt " << attempt;
    }
    EXPECT_GT(hidden, 0) << "the saves never met within one second: nothing was tried";
  }
}

}  // namespace
}  // namespace vantry
