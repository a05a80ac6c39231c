// The crash-state model on hand-made call lists: what a power loss may keep of unflushed writes
// and entries, and what it may not invent.
#include "tests/crash_states/crash_model.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vantry::crash_states {
namespace {

using Kind = Call::Kind;

Call Entry(Kind kind, std::string name, std::string file = {}, std::string to = {}) {
  Call call;
  call.kind = kind;
  call.name = std::move(name);
  call.file = std::move(file);
  call.to = std::move(to);
  return call;
}

Call Data(Kind kind, std::string file, std::string bytes = {}) {
  Call call;
  call.kind = kind;
  call.file = std::move(file);
  call.length = bytes.size();
  call.bytes = std::move(bytes);
  return call;
}

// A state's names and bytes, leaving out which file each is.
using Contents = std::map<std::string, std::string>;

Contents ContentsOf(const FolderState& state) {
  Contents contents;
  for (const auto& [name, file] : state) contents[name] = file.content;
  return contents;
}

std::set<Contents> StatesAt(const CrashStates& crash, std::size_t point) {
  std::set<Contents> states;
  for (const std::size_t state : crash.points.at(point).states) {
    states.insert(ContentsOf(crash.states[state]));
  }
  return states;
}

TEST(CrashModel, UnflushedWritesKeepAPagePrefixAndEntriesKeepAPrefixInOrder) {
  const std::string page(kPageBytes, 'x');
  const std::vector<Call> calls = {
      Entry(Kind::kCreate, "t", "1:2"), Data(Kind::kWrite, "1:2", page + page + page),
      Entry(Kind::kRename, "t", {}, "a"), Data(Kind::kClose, "1:2"), Entry(Kind::kFolderFlush, {})};
  const CrashStates crash = EnumerateCrashStates({{"a", "1:1", "old"}}, calls);
  ASSERT_EQ(crash.points.size(), calls.size() + 1);
  const std::set<Contents> renamed = {
      {{"a", ""}}, {{"a", page}}, {{"a", page + page}}, {{"a", page + page + page}}};
  EXPECT_EQ(StatesAt(crash, calls.size()), renamed);
  // Before the folder's flush: nothing of the save, the new name alone, or the rename too;
  // never the rename without the creation before it.
  std::set<Contents> before_flush = {{{"a", "old"}}};
  for (const Contents& state : renamed) {
    before_flush.insert(state);
    before_flush.insert({{"a", "old"}, {"t", state.at("a")}});
  }
  EXPECT_EQ(StatesAt(crash, calls.size() - 1), before_flush);
  EXPECT_EQ(crash.final_view, (FolderState{{"a", {"1:2#1", page + page + page, {}}}}));
  EXPECT_EQ(crash.acknowledged, (std::vector<FolderState>{{{"a", {"1:1#1", "old", {}}}}}));
}

TEST(CrashModel, AFlushKeepsAFilesBytesNotItsNameAndAReusedInodeIsAnotherFile) {
  // The stale file's inode number comes back for the new file while its removal is unflushed.
  const std::vector<Call> calls = {Entry(Kind::kUnlink, "stale"), Entry(Kind::kCreate, "t", "1:5"),
                                   Data(Kind::kWrite, "1:5", "new"), Data(Kind::kFlush, "1:5"),
                                   Entry(Kind::kMark, "acknowledged")};
  const CrashStates crash = EnumerateCrashStates({{"stale", "1:5", "old"}}, calls);
  EXPECT_EQ(StatesAt(crash, calls.size()),
            (std::set<Contents>{{{"stale", "old"}}, {}, {{"t", "new"}}}));
  ASSERT_EQ(crash.acknowledged.size(), 2u);
  // The new file is another file than the stale one, though its inode number is the same.
  EXPECT_EQ(crash.acknowledged[1], (FolderState{{"t", {"1:5#2", "new", {}}}}));
  EXPECT_TRUE(crash.unsupported.empty());
}

TEST(CrashModel, AnAttributeIsDurableOnlyOnceItsFileIsFlushedAndApartFromItsData) {
  Call mark = Data(Kind::kSetAttribute, "1:1", "journal");
  mark.name = "user.mark";
  Call unmark = Data(Kind::kRemoveAttribute, "1:1");
  unmark.name = "user.mark";
  const std::vector<Call> calls = {mark, Data(Kind::kFlush, "1:1"),
                                   Data(Kind::kWrite, "1:1", "new"), unmark,
                                   Data(Kind::kFlush, "1:1")};
  const CrashStates crash = EnumerateCrashStates({{"a", "1:1", "old"}}, calls);
  const auto marks_at = [&](std::size_t point) {
    std::set<std::pair<std::string, bool>> seen;  // content, marked
    for (const std::size_t state : crash.points.at(point).states) {
      const FileState& file = crash.states[state].at("a");
      seen.insert({file.content, file.attributes.contains("user.mark")});
    }
    return seen;
  };
  using Seen = std::set<std::pair<std::string, bool>>;
  EXPECT_EQ(marks_at(1), (Seen{{"old", false}, {"old", true}}));
  EXPECT_EQ(marks_at(2), (Seen{{"old", true}}));
  // The removal may reach the disk before the bytes written ahead of it, or after.
  EXPECT_EQ(marks_at(4), (Seen{{"old", true}, {"new", true}, {"old", false}, {"new", false}}));
  EXPECT_EQ(marks_at(5), (Seen{{"new", false}}));
}

}  // namespace
}  // namespace vantry::crash_states
