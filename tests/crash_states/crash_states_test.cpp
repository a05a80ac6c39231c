// Every state a power loss may leave during a save loads through the store as the document
// before it or the one after it, and as the one after it once the save has returned: each save
// path recorded by the call recorder and replayed on the model of crash_model.h. The check must
// be able to fail: a save without either of its flushes fails it. Figures on `[ figures  ]`
// lines, as docs/reliability.md ("Crash states") quotes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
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

// Each flush is left out as if it were not in the code, and the checker must then find failing
// states of the right kind: torn files, or a save that had returned lost.
struct DroppedFlush {
  const char* drop;
  bool torn;  // else a save that had returned is lost
};

void ExpectFailingStates(const char* name, std::initializer_list<DroppedFlush> drops) {
  for (const DroppedFlush& drop : drops) {
    SCOPED_TRACE(drop.drop);
    const CheckResult result = CheckSaveCase(FindSaveCase(name), drop.drop);
    std::printf("%s\n", result.Figures(std::string(name) + " without flush " + drop.drop).c_str());
    EXPECT_GT(drop.torn ? result.torn : result.lost, 0u);
  }
}

TEST(CrashStates, ASaveByRenameWithoutItsFileFlushOrItsFolderFlushFails) {
  // Without the file's flush the renamed file may hold part of its bytes; without the folder's
  // the rename may be undone after the save returned.
  ExpectFailingStates("rename", {{"file:1", true}, {"folder:1", false}});
}

TEST(CrashStates, AnInPlaceSaveLoadsAsTheOldOrTheNewDocument) {
  if (const std::string why = reliability::PrepareMounts(); !why.empty()) GTEST_SKIP() << why;
  ExpectNoFailingState(FindSaveCase("in-place"));
}

TEST(CrashStates, AnInPlaceSaveWithoutAnyOfItsFlushesBeforeTheJournalGoesFails) {
  if (const std::string why = reliability::PrepareMounts(); !why.empty()) GTEST_SKIP() << why;
  // The journal's bytes, the journal's name, the mark and the overwritten file: without any of
  // them a state holds a torn journal or file.
  ExpectFailingStates("in-place",
                      {{"file:1", true}, {"folder:1", true}, {"file:2", true}, {"file:3", true}});
  // The mark's removal: a marked file whose journal is gone holds the new content the mark
  // records, whole, and loads. The journal's removal: one that comes back after a crash finds
  // the file unmarked and is never applied. (Where the file system keeps no extended
  // attributes, this flush is what keeps a returned save from being undone.)
  for (const char* drop : {"file:4", "folder:2"}) {
    SCOPED_TRACE(drop);
    const CheckResult result = CheckSaveCase(FindSaveCase("in-place"), drop);
    std::printf("%s\n", result.Figures(std::string("in-place without flush ") + drop).c_str());
    EXPECT_EQ(result.failing(), 0u);
  }
}

}  // namespace
}  // namespace vantry::crash_states
