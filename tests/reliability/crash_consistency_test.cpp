// A save killed at any moment leaves the settings file whole, holding the old or the new value,
// and the temporary files of killed saves do not pile up: the next save removes them, and only
// them, even when the writer of a live one runs in another PID namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/fs/atomic_file.h"
#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"
#include "tests/reliability/child_process.h"
#include "tests/reliability/settings_files.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

using reliability::Pipe;
using reliability::StrayEntries;

constexpr std::size_t kFileBytes = 1 << 20;
constexpr int kKills = 300;

// One event of the saving child, sent through a pipe: a save of `value` began (started true) or
// returned.
struct SaveEvent {
  int value;
  bool started;
};

// The child: opens the file and saves counter values one after another until it is killed.
[[noreturn]] void SaveForever(const std::string& path, Pipe& events) {
  cVantry store;
  if (!store.OpenXMLFile(path, false)) ::_exit(2);
  int value = std::stoi(store.GetSetting("app", "state", "counter"));
  for (;;) {
    ++value;
    SaveEvent event{value, true};
    if (::write(events.write_end(), &event, sizeof event) != sizeof event) ::_exit(3);
    store.SaveSetting("app", "state", "counter", std::to_string(value));
    event.started = false;
    if (::write(events.write_end(), &event, sizeof event) != sizeof event) ::_exit(3);
  }
}

// The temporary name a save by `pid` uses for "settings.xml" starts with this.
std::string TemporaryPrefixOf(pid_t pid) { return ".settings.xml." + std::to_string(pid) + "."; }

TEST(CrashConsistency, KilledSavesLeaveTheOldOrTheNewValueAndNoPileOfTemporaryFiles) {
  testing::TempDir dir;
  const std::string path = dir.File("settings.xml");
  testing::WriteFile(path, reliability::BulkSettingsDocument(kFileBytes));
  const std::size_t last_bulk = reliability::BulkKeyCount(kFileBytes) - 1;

  // Kill delays are drawn over a few saves' time, so kills land before, in and after saves. The
  // quickest of three saves is the measure: one slowed by other work would stretch every delay.
  std::chrono::microseconds save_time = std::chrono::microseconds::max();
  {
    cVantry store;
    ASSERT_TRUE(store.OpenXMLFile(path, false));
    for (int save = 0; save < 3; ++save) {
      const auto start = std::chrono::steady_clock::now();
      store.SaveSetting("app", "state", "counter", "0");
      save_time = std::min(save_time, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start));
    }
  }
  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay_us(0, 3 * save_time.count() + 1000);

  int committed = 0;  // the value the file held before each child
  int kills_in_save = 0, new_values = 0, temporaries_left = 0;
  std::string left_before;  // the temporary file the previous kill left, if any
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Pipe events;
    const pid_t child = reliability::StartChild([&]() -> int { SaveForever(path, events); });
    events.CloseWriteEnd();
    // Wait until the child has loaded the file and begun its first save, then kill it.
    SaveEvent first{};
    ASSERT_EQ(::read(events.read_end(), &first, sizeof first), static_cast<ssize_t>(sizeof first));
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const reliability::ChildExit exit = reliability::WaitForChild(child);
    ASSERT_EQ(exit.signal, SIGKILL) << exit.Describe();

    const std::string rest = events.ReadToEnd();
    int started = first.value, returned = committed;
    for (std::size_t at = 0; at + sizeof(SaveEvent) <= rest.size(); at += sizeof(SaveEvent)) {
      SaveEvent event;
      std::memcpy(&event, rest.data() + at, sizeof event);
      (event.started ? started : returned) = event.value;
    }

    cVantry reader;
    ASSERT_TRUE(reader.OpenXMLFile(path, false));
    const int found = std::stoi(reader.GetSetting("app", "state", "counter", "-1"));
    // The save that was running may have been renamed into place or not; earlier ones were.
    ASSERT_TRUE(found == returned || found == started)
        << "file holds " << found << ", last save returned " << returned << ", last began "
        << started;
    ASSERT_EQ(reader.GetSetting("app", "bulk", "k" + std::to_string(last_bulk)),
              reliability::BulkValue(last_bulk));
    if (started != returned) ++kills_in_save;
    if (found == started && started != returned) ++new_values;
    committed = found;

    // At most one temporary file is left: the killed child's own, or, when the child was killed
    // before its save reached the clean-up, the one the previous child left.
    const std::vector<std::string> stray = StrayEntries(dir.path().string(), {"settings.xml"});
    ASSERT_LE(stray.size(), 1u);
    if (!stray.empty()) {
      ASSERT_TRUE(stray[0].starts_with(TemporaryPrefixOf(child)) || stray[0] == left_before)
          << stray[0];
      if (stray[0] != left_before) ++temporaries_left;
    }
    left_before = stray.empty() ? "" : stray[0];
  }

  cVantry store;
  ASSERT_TRUE(store.OpenXMLFile(path, false));
  store.SaveSetting("app", "state", "counter", "done");
  EXPECT_EQ(StrayEntries(dir.path().string(), {"settings.xml"}), std::vector<std::string>{});

  std::printf(
      "[ figures  ] %d kills survived, %d during a save (%d of them after the rename), "
      "%d left a temporary file that the next save removed; one save took %lld us\n",
      kKills, kills_in_save, new_values, temporaries_left,
      static_cast<long long>(save_time.count()));
}

// Saves `count` documents naming `writer` to `path`; returns how many failed.
int SaveMany(const std::string& path, const std::string& writer, int count) {
  int failed = 0;
  for (int save = 0; save < count; ++save) {
    try {
      fs::WriteFileAtomically(
          path, "<r><" + writer + ">" + std::to_string(save) + "</" + writer + "></r>\n");
    } catch (const runtime::RaisedError&) {
      ++failed;
    }
  }
  return failed;
}

TEST(CrashConsistency, AWriterInAnotherPidNamespaceLeavesLiveTemporaryFilesAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  constexpr int kSaves = 500;
  testing::TempDir dir;
  const std::string path = dir.File("settings.xml");
  testing::WriteFile(path, "<r/>");
  // No process id of this namespace exists in the writer's, so a stale check by id there took
  // every temporary file of this process for a dead writer's.
  Pipe started;
  const pid_t outer = reliability::StartChild([&]() -> int {
    if (::unshare(CLONE_NEWPID) != 0) return 77;
    const pid_t inner = ::fork();
    if (inner == 0) {
      started.Write("s");
      ::_exit(SaveMany(path, "inner", kSaves) == 0 ? 0 : 1);
    }
    return inner < 0 ? 78 : reliability::WaitForChild(inner).exit_code;
  });
  started.CloseWriteEnd();
  char ready = 0;
  ASSERT_EQ(::read(started.read_end(), &ready, 1), 1) << "the other namespace did not start";
  const int failed_here = SaveMany(path, "outer", kSaves);
  const reliability::ChildExit exit = reliability::WaitForChild(outer);
  if (exit.exited && exit.exit_code == 77) GTEST_SKIP() << "no PID namespace can be made here";
  EXPECT_EQ(failed_here, 0) << "saves lost their temporary file to the other namespace";
  EXPECT_TRUE(exit.exited && exit.exit_code == 0) << exit.Describe();
  EXPECT_EQ(StrayEntries(dir.path().string(), {"settings.xml"}), std::vector<std::string>{});
  std::printf("[ figures  ] 2 x %d saves, one writer in another PID namespace: %d failed here\n",
              kSaves, failed_here);
}

TEST(CrashConsistency, AKilledCreationLeavesNoFileOrAWholeOne) {
  // The created file gets its name only once it holds a whole document; an empty one that an
  // older build left is created anew by the next save.
  testing::TempDir dir;
  const std::string path = dir.File("settings.xml");
  std::mt19937 random(std::random_device{}());
  int whole = 0;
  int missing = 0;
  for (int kill = 0; kill < 100; ++kill) {
    std::remove(path.c_str());
    const pid_t child = reliability::StartChild([&] {
      cVantry store;
      if (!store.OpenXMLFile(path)) return 2;
      store.SaveSetting("app", "s", "k", "v");
      return 0;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    ::kill(child, SIGKILL);
    reliability::WaitForChild(child);
    if (!std::filesystem::exists(path)) {
      ++missing;
      continue;
    }
    ++whole;
    cVantry reader;
    ASSERT_TRUE(reader.OpenXMLFile(path, false)) << "kill " << kill;
    EXPECT_NO_THROW(reader.SetSetting("app", "s", "k2", "v")) << "kill " << kill;
  }
  testing::WriteFile(path, "");
  cVantry store;
  ASSERT_TRUE(store.OpenXMLFile(path));
  EXPECT_NO_THROW(store.SetSetting("app", "s", "k", "v"));
  cVantry reader;
  ASSERT_TRUE(reader.OpenXMLFile(path, false));
  EXPECT_EQ(reader.GetSetting("app", "s", "k"), "v");
  std::printf("[ figures  ] 100 killed creations: %d left a whole file, %d no file\n", whole,
              missing);
}

}  // namespace
}  // namespace vantry
