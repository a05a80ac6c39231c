// Two processes saving their own keys into one file at the same time: every state the file goes
// through is one writer's whole document. Updates may be lost (each writer saves the file as it
// read it, plus its own change), which is the store's documented behaviour for shared files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "store/cVantry.h"
#include "tests/reliability/child_process.h"
#include "tests/testing/temp_dir.h"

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
  // The last save of all was one writer's last, made over whatever it had read.
  ASSERT_TRUE(IsOneWritersDocument(path, &owners));
  const std::string last_a = Owner('a', kSavesPerWriter - 1);
  const std::string last_b = Owner('b', kSavesPerWriter - 1);
  EXPECT_TRUE(std::find(owners.begin(), owners.end(), last_a) != owners.end() ||
              std::find(owners.begin(), owners.end(), last_b) != owners.end());
  std::printf("[ figures  ] %d saves by each of 2 writers; %d whole states read while they ran\n",
              kSavesPerWriter, reads);
}

}  // namespace
}  // namespace vantry
