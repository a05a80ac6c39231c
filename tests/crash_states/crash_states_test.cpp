// Every state a power loss may leave during a save loads through the store as the document
// before it or the one after it, and as the one after it once the save has returned: each save
// path recorded by the call recorder and replayed on the model of crash_model.h. The check must
// be able to fail: a save without either of its flushes fails it. Figures on `[ figures  ]`
// lines, as docs/reliability.md ("Crash states") quotes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/crash_states/crash_check.h"
#include "tests/crash_states/save_cases.h"
#include "tests/reliability/mounts.h"

namespace vantry::crash_states {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// Checks the case and prints its figures; every state must load as the old or the new document
// and the last document must hold every value the case set.
void ExpectNoFailingState(const SaveCase& save_case) {
  const CheckResult result = CheckSaveCase(save_case);
  std::printf("%s\n", result.Figures(save_case.name).c_str());
  EXPECT_EQ(result.failing(), 0u) << Joined(result.failures);
  EXPECT_GT(result.states, 2u) << "too few states to prove anything";
  for (const Save& save : save_case.saves) {
    for (const Setting& setting : save.settings) {
      const std::string key = setting.app + "/" + setting.section + "/" + setting.key;
      const auto found = result.final_document.find(key);
      EXPECT_TRUE(found != result.final_document.end() && found->second == setting.value) << key;
    }
  }
}

TEST(CrashStates, EverySavePathLoadsAsTheOldOrTheNewDocument) {
  for (const char* name : {"rename", "creation", "stale-temporary", "reload-and-merge", "batch"}) {
    SCOPED_TRACE(name);
    ExpectNoFailingState(FindSaveCase(name));
  }
}

TEST(CrashStates, ASaveByRenameWithoutItsFileFlushOrItsFolderFlushFails) {
  // Without the file's flush the renamed file may hold part of its bytes; without the folder's
  // the rename may be undone after the save returned. Each is the call left out as if it were
  // not in the code.
  const struct {
    const char* drop;
    bool torn;  // else a save that had returned is lost
  } kCases[] = {{"file:1", true}, {"folder:1", false}};
  for (const auto& drop : kCases) {
    SCOPED_TRACE(drop.drop);
    const CheckResult result = CheckSaveCase(FindSaveCase("rename"), drop.drop);
    std::printf("%s\n", result.Figures(std::string("rename without flush ") + drop.drop).c_str());
    EXPECT_GT(drop.torn ? result.torn : result.lost, 0u);
  }
}

// Runs once in-place saves keep a durable copy beside the file until the overwrite is flushed:
// the in-place write alone leaves torn files (figures in docs/reliability.md).
TEST(CrashStates, DISABLED_AnInPlaceSaveLoadsAsTheOldOrTheNewDocument) {
  if (const std::string why = reliability::PrepareMounts(); !why.empty()) GTEST_SKIP() << why;
  ExpectNoFailingState(FindSaveCase("in-place"));
}

}  // namespace
}  // namespace vantry::crash_states
