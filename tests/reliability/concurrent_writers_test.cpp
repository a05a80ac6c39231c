// Writers sharing one settings file: every state the file goes through is one writer's whole
// document, and no writer's setting is lost, whether the writers are processes (the shell tool,
// many at once, creating the file among them) or instances in one process, and whether the file
// is deleted under them. Each save takes the file's lock and, when the file changed since the
// writer read it, applies the writer's own changes to the file as it is now.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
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

}  // namespace
}  // namespace vantry
