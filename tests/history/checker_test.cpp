// The history checker's verdicts on small hand-made histories, one per fault it must name and
// concurrent ones it must accept, and on generated histories of a true register.
#include "tests/history/checker.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantry::history {
namespace {

// Feeds hand-written log lines through ParseLine into Check and compares the kinds, undecided keys
// and shrunk histories of the verdict, with Describe printing the verdict when an expectation
// fails. The first tests use fixed histories, a later one draws random histories from a simulated
// register, and the last tests the log format itself. Parse dereferences what ParseLine returns
// without testing it, so its lines must be real operations: a blank line or a comment would give
// an empty optional. A malformed line raises and fails the test.
std::vector<Operation> Parse(const std::vector<std::string>& lines) {
  std::vector<Operation> ops;
  for (const std::string& line : lines) ops.push_back(*ParseLine(line));
  return ops;
}

// One history and its verdict. A line reads start, end, process, verb, result, changes; the times
// are small integers because what matters is which intervals overlap. A read without "=" saw the
// key missing, and a key that the final line does not name is missing from the file.
struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::vector<ViolationKind> expected;  // in the order found
};

// Several cases come in pairs that differ in one interval. With a chaos step at [10, 11], a save
// at [9, 20] may write back what the step left, so the later missing key is accepted; the same
// save at [14, 20] began after the step, and the history then shows a stale read and a lost write.
TEST(HistoryChecker, NamesEachFaultAndAcceptsConcurrentHistories) {
  // Overlap is what allows a choice of order. In the second case v1 is written during [0, 10] and
  // v2 during [5, 15], so v2 may take effect at 6 and v1 at 8, and a later read of v1 is right. In
  // the stale read case v2 ended at 3, before the read began at 4, and no such choice is left.
  const std::vector<Case> cases = {
      {"sequential",
       {"0 1 p set ok a/s/k=v1", "2 3 r read ok a/s/k=v1", "9 9 d final ok a/s/k=v1"},
       {}},
      {"overlapping writes in either order",
       {"0 10 p set ok a/s/k=v1", "5 15 q set ok a/s/k=v2", "12 20 r read ok a/s/k=v1",
        "21 22 r read ok a/s/k=v1", "30 30 d final ok a/s/k=v1"},
       {}},
      {"a read overlapping a write sees either value",
       {"0 1 p set ok a/s/k=v1", "2 10 q set ok a/s/k=v2", "3 4 r read ok a/s/k=v2",
        "5 6 r read ok a/s/k=v2", "30 30 d final ok a/s/k=v2"},
       {}},
      {"lost write",
       {"0 1 p set ok a/s/k=v1", "2 3 q set ok a/s/j=w", "9 9 d final ok a/s/j=w"},
       {ViolationKind::kLostWrite}},
      {"stale read",
       {"0 1 p set ok a/s/k=v1", "2 3 p set ok a/s/k=v2", "4 5 r read ok a/s/k=v1",
        "9 9 d final ok a/s/k=v2"},
       {ViolationKind::kStaleRead}},
      {"resurrected by a section delete",
       {"0 1 p set ok a/s/k=v1", "2 3 q delete ok a/s", "4 5 r read ok a/s/k=v1", "9 9 d final ok"},
       {ViolationKind::kResurrected}},
      {"resurrected in the final file after an application delete",
       {"0 1 p set ok a/s/k=v1", "2 3 q delete ok a", "9 9 d final ok a/s/k=v1"},
       {ViolationKind::kResurrected}},
      {"a failed set took effect",
       {"0 1 p set fail:0x800A0046 a/s/k=v1", "2 3 r read ok a/s/k=v1", "9 9 d final ok"},
       {ViolationKind::kFailureTookEffect}},
      {"a failed delete took effect",
       {"0 1 p set ok a/s/k=v1", "2 3 q delete fail:53 a/s/k", "4 5 r read ok a/s/k",
        "9 9 d final ok a/s/k=v1"},
       {ViolationKind::kFailureTookEffect}},
      {"a failed batch changes nothing",
       {"0 1 p set ok a/s/k=v1", "2 3 q batch fail:5 a/s/k=v2 a/s", "4 5 r read ok a/s/k=v1",
        "9 9 d final ok a/s/k=v1"},
       {}},
      {"a batch's last change to a key wins",
       {"0 1 p batch ok a/s/k=v1 a/s/k=v2", "4 5 r read ok a/s/k=v2", "9 9 d final ok a/s/k=v2"},
       {}},
      {"a chaos step sets every key to what it left",
       {"0 1 p set ok a/s/k=v1", "0 1 p set ok a/s/j=w", "2 3 c chaos:edit ok a/s/k=x1",
        "4 5 r read ok a/s/k=x1", "9 9 d final ok a/s/k=x1"},
       {}},
      {"a save overlapping a chaos delete may put its keys back",
       {"0 1 p set ok a/s/k=v1", "9 12 q set ok a/s/j=w", "10 11 c chaos:rm ok",
        "13 14 r read ok a/s/k=v1", "20 20 d final ok a/s/k=v1 a/s/j=w"},
       {}},
      {"a save overlapping a chaos step may write back what the step left",
       {"0 1 p set ok a/s/k=v1", "9 20 q set ok a/s/j=w", "10 11 c chaos:restore ok",
        "12 13 p set ok a/s/k=v2", "14 15 r read ok a/s/k=v2", "21 22 r read ok a/s/k",
        "30 30 d final ok a/s/j=w"},
       {}},
      {"a save after a chaos step writes nothing back",
       {"0 1 p set ok a/s/k=v1", "10 11 c chaos:restore ok", "12 13 p set ok a/s/k=v2",
        "14 20 q set ok a/s/j=w", "21 22 r read ok a/s/k", "30 30 d final ok a/s/j=w"},
       {ViolationKind::kStaleRead, ViolationKind::kLostWrite}},
      {"a save overlapping two chaos steps may put back the value between them",
       {"0 1 p set ok a/s/k=v1", "5 40 q set ok a/s/j=w", "10 11 c chaos:restore ok a/s/k=v2",
        "20 21 c chaos:inplace ok a/s/k=x", "30 31 r read ok a/s/k=v2",
        "50 50 d final ok a/s/k=v2 a/s/j=w"},
       {}},
      {"a save that started after a chaos step cannot put back the value before it",
       {"0 1 p set ok a/s/k=v1", "10 11 c chaos:restore ok a/s/k=v2", "15 40 q set ok a/s/j=w",
        "20 21 c chaos:inplace ok a/s/k=x", "30 31 r read ok a/s/k=v1",
        "50 50 d final ok a/s/k=x a/s/j=w"},
       {ViolationKind::kStaleRead}},
      {"a chaos delete no save overlapped stays deleted",
       {"0 1 p set ok a/s/k=v1", "5 6 q set ok a/s/j=w", "10 11 c chaos:rm ok",
        "13 14 r read ok a/s/k=v1", "20 20 d final ok"},
       {ViolationKind::kResurrected}},
      {"a save long after a chaos delete brings nothing back",
       {"0 1 p set ok a/s/k=v1", "10 11 c chaos:rm ok", "20 21 q set ok a/s/j=w",
        "30 30 d final ok a/s/k=v1 a/s/j=w"},
       {ViolationKind::kResurrected}},
  };
  for (const Case& c : cases) {
    // The cases share the expectations below, so a failure needs the name to tell which history
    // broke.
    SCOPED_TRACE(c.name);
    const Verdict verdict = Check(Parse(c.lines));
    std::vector<ViolationKind> found;
    for (const Violation& v : verdict.violations) found.push_back(v.kind);
    // The vectors are compared whole: a missing, extra or reordered violation fails the case.
    EXPECT_EQ(found, c.expected) << Describe(verdict);
    // No case expects more than one violation of a kind, so the default limit of three shrunk
    // histories per kind is not reached and a history can be demanded for each one found.
    for (const Violation& v : verdict.violations) {
      // The shrunk history holds the culprit and little besides.
      EXPECT_FALSE(v.history.empty());
      // Five is a ceiling for all cases; the exact size of a shrunk history is tested in the next
      // test.
      EXPECT_LE(v.history.size(), 5u) << Describe(verdict);
    }
  }
}

TEST(HistoryChecker, ShrinksALongHistoryToTheOperationsThatShowTheFault) {
  std::vector<std::string> lines;
  // Write i covers [10i, 10i + 3] and ends before the next begins, so real-time order leaves a
  // single order of the writes.
  for (int i = 0; i < 200; ++i) {
    const std::string t = std::to_string(i * 10);
    lines.push_back(t + " " + std::to_string(i * 10 + 3) + " p set ok a/s/k=v" + std::to_string(i));
  }
  // The read lies between the end of v99 at 993 and the start of v100 at 1000, so v99 is the one
  // value it may see. Its line follows writes with later times, so Check cannot rely on the order
  // of the lines.
  lines.push_back("995 996 r read ok a/s/k=v42");  // v99 was written at [990, 993]
  // The final value is that of the last write, which keeps the read the sole violation.
  lines.push_back("5000 5000 d final ok a/s/k=v199");
  const Verdict verdict = Check(Parse(lines));
  // An assertion that stops the test, because the lines below index the first violation.
  ASSERT_EQ(verdict.violations.size(), 1u) << Describe(verdict);
  EXPECT_EQ(verdict.violations[0].kind, ViolationKind::kStaleRead);
  // The write it missed and the read itself, from whatever the key held before.
  EXPECT_EQ(verdict.violations[0].history.size(), 3u) << Describe(verdict);
}

// A check that runs out of its budget says so: a search that did not reach the end decides
// nothing (the verdict is no pass), and a violation whose shrinking ran out keeps its history.
TEST(HistoryChecker, ABudgetSpentIsReportedNeverAPass) {
  // The same history as in the test above, whose full shrinking leaves three lines; the limits
  // below are measured against that.
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    const std::string t = std::to_string(i * 10);
    lines.push_back(t + " " + std::to_string(i * 10 + 3) + " p set ok a/s/k=v" + std::to_string(i));
  }
  lines.push_back("995 996 r read ok a/s/k=v42");
  lines.push_back("5000 5000 d final ok a/s/k=v199");

  CheckLimits no_search;
  // With no time to search, the key's end is not reached. The history has one key, hence one
  // undecided entry.
  no_search.search_seconds = 0;
  const Verdict undecided = Check(Parse(lines), no_search);
  ASSERT_EQ(undecided.undecided.size(), 1u) << Describe(undecided);
  EXPECT_NE(Describe(undecided).find("UNDECIDED a/s/k"), std::string::npos);

  CheckLimits no_shrink;
  // The search keeps its default budget, so the stale read is still found and just its shrinking
  // is cut short.
  no_shrink.shrink_seconds = 0;
  const Verdict unshrunk = Check(Parse(lines), no_shrink);
  EXPECT_TRUE(unshrunk.undecided.empty());
  ASSERT_EQ(unshrunk.violations.size(), 1u) << Describe(unshrunk);
  const std::vector<std::string>& history = unshrunk.violations[0].history;
  // More than the three lines of a full shrinking shows that it stopped early. The assertion also
  // keeps front() and back() below from running on an empty vector.
  ASSERT_GT(history.size(), 3u);
  EXPECT_NE(history.front().find("shrinking stopped at its budget"), std::string::npos);
  EXPECT_NE(history.back().find(">> "), std::string::npos) << Describe(unshrunk);
}

// A true register: each operation takes effect at an instant inside an interval drawn around it,
// among many concurrent ones. The checker must accept every such history and reject it once one
// read is changed to a value overwritten long before.
TEST(HistoryChecker, AcceptsGeneratedRegisterHistoriesAndRejectsAPlantedStaleRead) {
  // The seeds are fixed and mt19937 gives the same sequence for a seed everywhere, so a failing
  // history can be produced again.
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string value;  // empty: missing
    std::vector<std::string> lines;
    // Starting at 1000 keeps the times positive, as an interval may begin up to 59 before its
    // instant.
    std::int64_t instant = 1000;
    for (int i = 0; i < 400; ++i) {
      // The instant grows by 1 to 20, so the loop's order is the true order of effects. The
      // intervals reach up to 59 to either side, which makes neighbours overlap.
      instant += 1 + static_cast<std::int64_t>(random() % 20);
      const std::int64_t start = instant - static_cast<std::int64_t>(random() % 60);
      const std::int64_t end = instant + static_cast<std::int64_t>(random() % 60);
      const std::string when =
          std::to_string(start) + " " + std::to_string(end) + " p" + std::to_string(i % 8) + " ";
      switch (random() % 4) {
        case 0:
          // The index makes the value unique, so a value read points to one write.
          value = "v" + std::to_string(i);
          lines.push_back(when + "set ok a/s/k=" + value);
          break;
        case 1:
          value.clear();
          // Deleting the key or its whole application leaves the key missing alike, so both forms
          // fit the one simulated value.
          lines.push_back(when + (random() % 2 ? "delete ok a/s/k" : "delete ok a"));
          break;
        default:
          lines.push_back(when + "read ok a/s/k" + (value.empty() ? "" : "=" + value));
      }
    }
    // No interval ends later than instant + 59, so the final line at instant + 100 overlaps
    // nothing.
    lines.push_back(std::to_string(instant + 100) + " " + std::to_string(instant + 100) +
                    " d final ok" + (value.empty() ? "" : " a/s/k=" + value));
    const Verdict verdict = Check(Parse(lines));
    EXPECT_TRUE(verdict.violations.empty()) << Describe(verdict);

    // Inserted before the last element, so that the final line stays last.
    lines.insert(lines.end() - 1, std::to_string(instant + 50) + " " +
                                      std::to_string(instant + 60) + " r read ok a/s/k=v0");
    // If v0 is still the value at the end, the planted read is true and proves nothing.
    if (value != "v0") {
      EXPECT_FALSE(Check(Parse(lines)).violations.empty());
    }
  }
}

TEST(HistoryLog, LinesRoundTripAndMalformedOnesAreRefused) {
  // One line with a failure status and all three levels of change: a set key, a deleted section
  // and a deleted application.
  const std::string line = "10 20 lib-3 batch fail:0x800A0046 a/s/k=v1 a/s a";
  const Operation op = *ParseLine(line);
  EXPECT_EQ(op.kind, Kind::kWrite);
  EXPECT_FALSE(op.ok);
  EXPECT_EQ(op.status, "0x800A0046");
  ASSERT_EQ(op.changes.size(), 3u);
  EXPECT_EQ(op.changes[1].section, "s");
  EXPECT_TRUE(op.changes[2].section.empty());
  // FormatLine builds the text from the fields and not from op.line, so equality shows that
  // parsing lost nothing.
  EXPECT_EQ(FormatLine(op), line);
  EXPECT_FALSE(ParseLine("# a comment").has_value());
  // In order: no result, an end before the start, a start that is no number, an unknown verb, a
  // read without a key, a result neither ok nor fail, and a value on a section.
  for (const char* bad : {"10 20 p set", "20 10 p set ok a/s/k=v", "x 20 p set ok", "1 2 p jump ok",
                          "1 2 p read ok a/s", "1 2 p set maybe a/s/k=v", "1 2 p set ok a/s=v"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseLine(bad), std::runtime_error);
  }
}

}  // namespace
}  // namespace vantry::history
