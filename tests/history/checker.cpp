// The checker's search: per key, a Wing-Gong search for a linearization in Lowe's just-in-time
// form, with memoised configurations (the running operations placed, the register's state).
// Chaos steps write every key at their instant; a store save whose interval overlaps a chaos
// step may put back the value before that step or the one it left (a "touch"), for every step
// it overlaps, since a tool that takes no lock can slip between a save's load and its rename.
// Searches and shrinking run within a time budget; what runs out is reported, never passed.
#include "tests/history/checker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>

namespace vantry::history {
namespace {

constexpr int kAbsent = 0;
constexpr int kAnyEarlier = -2;  // a window's start: any value written before the window
constexpr int kUnread = -3;      // a value no read of the search sees: all such are alike to it
constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kMostShown = 60;  // operations a history that is not fully shrunk prints

enum class Step { kWrite, kChaosWrite, kRead, kTouch };

struct KeyOp {
  Step step = Step::kWrite;
  int value = kAbsent;
  std::int64_t start = 0, end = 0;
  const Operation* source = nullptr;
  int chaos = -1;               // a kChaosWrite: the chaos step's number
  std::vector<int> overlapped;  // a kTouch: the chaos steps its save overlapped
};

// A chaos step placed that a save still running (or yet to start) overlaps: the value the key
// held just before it and the value it left, either of which such a save may put back.
struct Recent {
  int chaos = kAnyEarlier;  // kAnyEarlier: a window's start, which every save overlaps
  int before = kAbsent;
  int left = kAbsent;
};
constexpr int kMostRecent = 12;  // recent chaos steps a state remembers; more: the search gives up

// The register and the recent chaos steps a running save may still undo, in step order.
struct State {
  int cur = kAbsent;
  int recents = 0;
  std::array<Recent, kMostRecent> recent{};
  bool operator==(const State& o) const {
    if (cur != o.cur || recents != o.recents) return false;
    for (int i = 0; i < recents; ++i) {
      const Recent& a = recent[static_cast<std::size_t>(i)];
      const Recent& b = o.recent[static_cast<std::size_t>(i)];
      if (a.chaos != b.chaos || a.before != b.before || a.left != b.left) return false;
    }
    return true;
  }
};

// How long a search may run: its deadline, checked every few thousand configurations.
struct SearchBudget {
  std::chrono::steady_clock::time_point deadline;
  bool Spent() const { return std::chrono::steady_clock::now() >= deadline; }
};

enum class Outcome { kDecided, kGaveUp };

// The configurations of a linearization search (the operations placed among those running, the
// register's state), carried event by event through the history in real-time order (Lowe's
// just-in-time form of Wing and Gong's search, memoised): at an operation's end, every
// configuration that has not placed it places running operations until it has, in every order
// that applies; those that cannot are dropped. A read's end with no configuration left is a
// violation: that read is left out and the search goes on from the configurations before it.
class Search {
 public:
  // `earlier` is the set of values a kAnyEarlier start may hold.
  Search(const std::vector<KeyOp>& ops, State initial, const std::set<int>& earlier,
         const SearchBudget& budget)
      : ops_(ops), initial_(initial), earlier_(earlier), budget_(budget) {}

  // Runs over the operations `chosen` (indexes into ops), calling `violation` with each read no
  // order explains; it returns whether to go on. kGaveUp when the budget ran out, or the
  // configurations grew past what the search holds, before every operation was decided.
  Outcome Run(const std::vector<int>& chosen, const std::function<bool(int)>& violation) {
    struct Event {
      std::int64_t time;
      bool call;
      int op;
    };
    std::vector<Event> events;
    pending_.assign(ops_.size(), 0);
    int most = kAbsent;
    for (const KeyOp& op : ops_) most = std::max(most, op.value);
    read_.assign(static_cast<std::size_t>(most) + 1, false);
    for (const int i : chosen) {
      if (Op(i).step == Step::kRead) read_[static_cast<std::size_t>(Op(i).value)] = true;
    }
    for (const int i : chosen) {
      events.push_back({Op(i).start, true, i});
      events.push_back({Op(i).end, false, i});
      for (const int step : Op(i).overlapped) ++pending_[static_cast<std::size_t>(step)];
    }
    // Operations that meet at one instant overlap: calls go first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return a.time != b.time ? a.time < b.time : a.call > b.call;
    });
    running_.clear();
    last_decided_ = -1;
    State initial = initial_;
    if (initial.cur >= 0) initial.cur = Seen(initial.cur);
    Configs configs = {Config{0, 0, initial}};
    std::uint64_t used[2] = {0, 0};
    std::size_t steps = 0;
    for (const Event& event : events) {
      if (event.call) {
        const int slot = FreeSlot(used);
        if (slot < 0) return Outcome::kGaveUp;
        running_.emplace_back(event.op, slot);
        if (Op(event.op).step == Step::kRead) {
          Configs placed;
          for (Config c : configs) placed.insert(WithReads(c));
          configs = std::move(placed);
        }
        continue;
      }
      if (budget_.Spent()) return Outcome::kGaveUp;
      const auto me = std::find_if(running_.begin(), running_.end(),
                                   [&](const auto& r) { return r.first == event.op; });
      const int slot = me->second;
      // A touch that is not placed had no effect, which is one of its outcomes; the others are
      // explored as a required operation's are. Touches are never marked placed: one may take
      // effect more than once, which spares the search an order per touch for a freedom no read
      // needs, and lets every running touch's put-backs be tried once per configuration.
      const KeyOp& ending = Op(event.op);
      const bool touch = ending.step == Step::kTouch;
      const std::vector<int> any_steps = TouchedSteps(nullptr);
      const std::vector<int> own_steps = touch ? TouchedSteps(&ending) : std::vector<int>{};
      Configs next;
      Configs seen;
      std::vector<Config> todo;
      for (const Config& c : configs) {
        if (touch || Placed(c, slot)) next.insert(Cleared(c, slot));
        if ((touch ? !PutBacks(c.state, own_steps).empty() : !Placed(c, slot)) &&
            seen.insert(c).second) {
          todo.push_back(c);
        }
      }
      while (!todo.empty()) {
        if (seen.size() > kMostConfigs || overflow_) return Outcome::kGaveUp;
        if (++steps % 4096 == 0 && budget_.Spent()) return Outcome::kGaveUp;
        const Config c = todo.back();
        todo.pop_back();
        // Only orders that end with the ending operation go on to the next event: one that
        // places more after it is reached from there when an operation needs it. Orders go on
        // after an ending touch, which may take effect again.
        const auto reach = [&](const Config& placed, bool ends_it) {
          if (ends_it) next.insert(Cleared(placed, slot));
          if ((!ends_it || touch) && seen.insert(placed).second) todo.push_back(placed);
        };
        for (const auto& [op, op_slot] : running_) {
          const KeyOp& candidate = Op(op);
          // Reads are placed as soon as the register holds their value (WithReads), except
          // from a window's open start.
          if (candidate.step == Step::kTouch || Placed(c, op_slot) ||
              (candidate.step == Step::kRead && c.state.cur != kAnyEarlier)) {
            continue;
          }
          for (const State& s : Apply(c.state, candidate)) {
            Config placed = c;
            Mark(placed, op_slot);
            placed.state = s;
            placed = WithReads(placed);
            reach(placed, Placed(placed, slot));
          }
        }
        const std::vector<int> own = touch ? PutBacks(c.state, own_steps) : std::vector<int>{};
        for (const int value : PutBacks(c.state, any_steps)) {
          Config placed = c;
          placed.state.cur = value;
          placed = WithReads(placed);
          reach(placed, touch ? std::find(own.begin(), own.end(), value) != own.end()
                              : Placed(placed, slot));
        }
      }
      if (next.empty()) {
        if (!violation(event.op)) return Outcome::kDecided;
      } else {
        configs = std::move(next);
      }
      used[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
      running_.erase(me);
      last_decided_ = event.op;
      if (touch && Forget(ending)) {
        Configs pruned;
        for (Config c : configs) {
          c.state = Pruned(c.state);
          pruned.insert(c);
        }
        configs = std::move(pruned);
      }
    }
    return Outcome::kDecided;
  }

  // The operation whose end the last Run decided last; -1 for none.
  int LastDecided() const { return last_decided_; }

 private:
  static constexpr std::size_t kMostConfigs = 4'000'000;

  struct Config {
    std::uint64_t low, high;  // the slots of the running operations placed
    State state;
    bool operator==(const Config& o) const {
      return low == o.low && high == o.high && state == o.state;
    }
  };
  struct ConfigHash {
    std::size_t operator()(const Config& c) const {
      std::size_t h = std::hash<std::uint64_t>()(c.low * 31 + c.high);
      h = h * 1000003 ^ std::hash<int>()(c.state.cur);
      for (int i = 0; i < c.state.recents; ++i) {
        const Recent& r = c.state.recent[static_cast<std::size_t>(i)];
        for (const int field : {r.chaos, r.before, r.left}) {
          h = h * 1000003 ^ std::hash<int>()(field);
        }
      }
      return h;
    }
  };
  using Configs = std::unordered_set<Config, ConfigHash>;

  const KeyOp& Op(int i) const { return ops_[static_cast<std::size_t>(i)]; }

  // `c` with every running read placed that the register's value explains: placing it now can
  // only leave more orders open than placing it later.
  Config WithReads(Config c) const {
    for (const auto& [op, slot] : running_) {
      if (!Placed(c, slot) && Op(op).step == Step::kRead && Op(op).value == c.state.cur) {
        Mark(c, slot);
      }
    }
    return c;
  }

  static int FreeSlot(std::uint64_t used[2]) {
    for (int slot = 0; slot < 128; ++slot) {
      std::uint64_t& word = used[slot / 64];
      const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
      if ((word & bit) == 0) {
        word |= bit;
        return slot;
      }
    }
    return -1;  // more than 128 operations of one key at once
  }
  static bool Placed(const Config& c, int slot) {
    return ((slot < 64 ? c.low : c.high) >> (slot % 64) & 1) != 0;
  }
  static void Mark(Config& c, int slot) {
    (slot < 64 ? c.low : c.high) |= std::uint64_t{1} << (slot % 64);
  }
  static Config Cleared(Config c, int slot) {
    (slot < 64 ? c.low : c.high) &= ~(std::uint64_t{1} << (slot % 64));
    return c;
  }

  // The chaos steps the touch `only` (nullptr: every running touch) overlapped, sorted, with
  // kAnyEarlier first (a window's start, which every touch overlaps) when there is a touch.
  std::vector<int> TouchedSteps(const KeyOp* only) const {
    std::vector<int> steps;
    for (const auto& [op, slot] : running_) {
      const KeyOp& touch = Op(op);
      if (touch.step == Step::kTouch && (only == nullptr || only == &touch)) {
        steps.push_back(kAnyEarlier);
        steps.insert(steps.end(), touch.overlapped.begin(), touch.overlapped.end());
      }
    }
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
  }

  // The values other than the register's that a save which overlapped the chaos steps `steps`
  // (sorted) may put back in state `s`: the value before, or the value left by, a recent one.
  static std::vector<int> PutBacks(const State& s, const std::vector<int>& steps) {
    std::vector<int> values;
    for (int i = 0; i < s.recents; ++i) {
      const Recent& r = s.recent[static_cast<std::size_t>(i)];
      if (!std::binary_search(steps.begin(), steps.end(), r.chaos)) continue;
      for (const int value : {r.before, r.left}) {
        if (value != s.cur && std::find(values.begin(), values.end(), value) == values.end()) {
          values.push_back(value);
        }
      }
    }
    return values;
  }

  // `value`, or kUnread when no read of the search sees it: the register's futures are then the
  // same whichever such value it holds, and the search need not tell them apart.
  int Seen(int value) const { return read_[static_cast<std::size_t>(value)] ? value : kUnread; }

  // Whether a touch not yet ended overlapped the chaos step `step`.
  bool Pending(int step) const { return pending_[static_cast<std::size_t>(step)] > 0; }

  // Counts the end of the touch `ending`; true when a chaos step it overlapped has no save left
  // that could undo it.
  bool Forget(const KeyOp& ending) {
    bool any = false;
    for (const int step : ending.overlapped) any |= --pending_[static_cast<std::size_t>(step)] == 0;
    return any;
  }

  // `s` without the chaos steps no save left could undo.
  State Pruned(State s) const {
    int kept = 0;
    for (int i = 0; i < s.recents; ++i) {
      const Recent& r = s.recent[static_cast<std::size_t>(i)];
      if (r.chaos == kAnyEarlier || Pending(r.chaos)) {
        s.recent[static_cast<std::size_t>(kept++)] = r;
      }
    }
    for (int i = kept; i < s.recents; ++i) s.recent[static_cast<std::size_t>(i)] = Recent{};
    s.recents = kept;
    return s;
  }

  std::vector<State> Apply(State s, const KeyOp& op) {
    switch (op.step) {
      case Step::kWrite:
        s.cur = Seen(op.value);
        return {s};
      case Step::kChaosWrite: {
        const Recent step{op.chaos, s.cur, Seen(op.value)};
        s.cur = step.left;
        // A window's open start ends with the first chaos step placed after it.
        if (s.recents > 0 && s.recent[0].chaos == kAnyEarlier) s = Without(s, 0);
        if (!Pending(op.chaos)) return {s};
        if (s.recents == kMostRecent) {
          overflow_ = true;
          return {};
        }
        int at = s.recents++;
        while (at > 0 && s.recent[static_cast<std::size_t>(at - 1)].chaos > step.chaos) {
          s.recent[static_cast<std::size_t>(at)] = s.recent[static_cast<std::size_t>(at - 1)];
          --at;
        }
        s.recent[static_cast<std::size_t>(at)] = step;
        return {s};
      }
      case Step::kRead:
        if (s.cur == op.value) return {s};
        if (s.cur == kAnyEarlier && earlier_.count(op.value) != 0) {
          s.cur = op.value;
          return {s};
        }
        return {};
      case Step::kTouch:
        return {};  // touches are applied through PutBacks
    }
    return {};
  }

  static State Without(State s, int index) {
    for (int i = index; i + 1 < s.recents; ++i) {
      s.recent[static_cast<std::size_t>(i)] = s.recent[static_cast<std::size_t>(i) + 1];
    }
    s.recent[static_cast<std::size_t>(--s.recents)] = Recent{};
    return s;
  }

  const std::vector<KeyOp>& ops_;
  State initial_;
  const std::set<int>& earlier_;
  const SearchBudget& budget_;
  std::vector<std::pair<int, int>> running_;  // (operation, slot)
  std::vector<bool> read_;                    // per value, whether a read chosen sees it
  std::vector<int> pending_;  // per chaos step number, the touches chosen not yet ended
  bool overflow_ = false;     // a state needed more than kMostRecent recent steps
  int last_decided_ = -1;
};

bool Covers(const Change& change, const std::string& key) {
  const std::string prefix = KeyName(change.app, change.section, change.key);
  if (!change.key.empty()) return key == prefix;
  // A section ("app/section/") or an application ("app//"): every key under it.
  const std::string level = change.section.empty() ? prefix.substr(0, prefix.size() - 1) : prefix;
  return key.compare(0, level.size(), level) == 0;
}

// One key's operations, values numbered (0 is absent), and the values only failed writes wrote.
struct KeyHistory {
  std::string key;
  std::vector<KeyOp> ops;
  std::vector<std::string> names{"(missing)"};
  std::set<int> failed_values;
  std::vector<std::pair<std::int64_t, std::int64_t>> failed_deletes;  // failed writes deleting it

  int Value(const std::optional<std::string>& value) {
    if (!value) return kAbsent;
    const auto found = std::find(names.begin(), names.end(), *value);
    if (found != names.end()) return static_cast<int>(found - names.begin());
    names.push_back(*value);
    return static_cast<int>(names.size() - 1);
  }
};

std::vector<KeyHistory> SplitByKey(const std::vector<Operation>& ops) {
  std::set<std::string> keys;
  std::int64_t last_end = 0;
  std::vector<const Operation*> chaos;
  for (const Operation& op : ops) {
    last_end = std::max(last_end, op.end);
    if (op.kind == Kind::kChaos) chaos.push_back(&op);
    if (!op.ok && op.kind != Kind::kChaos) continue;
    for (const Change& change : op.changes) {
      if (!change.key.empty()) keys.insert(KeyName(change.app, change.section, change.key));
    }
  }
  const auto overlapped = [&](const Operation& op) {
    std::vector<int> steps;
    for (std::size_t i = 0; i < chaos.size(); ++i) {
      if (chaos[i]->start <= op.end && op.start <= chaos[i]->end)
        steps.push_back(static_cast<int>(i));
    }
    return steps;
  };
  const auto number_of = [&](const Operation& op) {
    return static_cast<int>(std::find(chaos.begin(), chaos.end(), &op) - chaos.begin());
  };
  std::map<const Operation*, std::vector<int>> overlaps;
  for (const Operation& op : ops) {
    if (op.kind == Kind::kWrite || op.kind == Kind::kOpen) overlaps[&op] = overlapped(op);
  }
  std::vector<KeyHistory> histories;
  for (const std::string& key : keys) {
    KeyHistory history;
    history.key = key;
    for (const Operation& op : ops) {
      // What the operation left in this key: nothing, a value, or its absence.
      bool touched = false;
      std::optional<std::string> left;
      for (const Change& change : op.changes) {
        if (op.kind == Kind::kChaos || op.kind == Kind::kFinal) {
          if (KeyName(change.app, change.section, change.key) == key) left = change.value;
        } else if (Covers(change, key)) {
          touched = true;
          left = change.value;
        }
      }
      KeyOp step;
      step.start = op.start;
      step.end = op.end;
      step.source = &op;
      switch (op.kind) {
        case Kind::kWrite:
        case Kind::kOpen:
          if (touched && !op.ok) {
            if (left) {
              history.failed_values.insert(history.Value(left));
            } else {
              history.failed_deletes.emplace_back(op.start, op.end);
            }
          }
          if (touched && op.ok) {
            step.value = history.Value(left);
          } else {
            step.overlapped = overlaps[&op];
            if (step.overlapped.empty()) continue;
            step.step = Step::kTouch;
          }
          break;
        case Kind::kRead:
          if (!touched || !op.ok) continue;
          step.step = Step::kRead;
          step.value = history.Value(left);
          break;
        case Kind::kChaos:
          step.step = Step::kChaosWrite;
          step.value = history.Value(left);
          step.chaos = number_of(op);
          break;
        case Kind::kFinal:
          step.step = Step::kRead;
          step.value = history.Value(left);
          step.start = last_end + 1;
          step.end = kForever;
          break;
      }
      history.ops.push_back(step);
    }
    // A value some acknowledged write also wrote is not a failure's alone.
    for (const KeyOp& op : history.ops) {
      if (op.step == Step::kWrite || op.step == Step::kChaosWrite)
        history.failed_values.erase(op.value);
    }
    histories.push_back(std::move(history));
  }
  return histories;
}

bool IsWrite(const KeyOp& op) { return op.step == Step::kWrite || op.step == Step::kChaosWrite; }

ViolationKind Classify(const KeyHistory& h, const KeyOp& read) {
  if (read.value != kAbsent && h.failed_values.count(read.value) != 0) {
    return ViolationKind::kFailureTookEffect;
  }
  if (read.value == kAbsent) {
    // A failed delete that ran after the last value was written, with no delete acknowledged
    // since, is what took the value away.
    std::int64_t last_set = std::numeric_limits<std::int64_t>::min();
    for (const KeyOp& op : h.ops) {
      if (IsWrite(op) && op.value != kAbsent && op.start < read.end) {
        last_set = std::max(last_set, op.start);
      }
    }
    const bool acknowledged = std::any_of(h.ops.begin(), h.ops.end(), [&](const KeyOp& op) {
      return IsWrite(op) && op.value == kAbsent && op.end > last_set && op.start < read.end;
    });
    const bool failed =
        std::any_of(h.failed_deletes.begin(), h.failed_deletes.end(),
                    [&](const auto& d) { return d.second > last_set && d.first < read.end; });
    if (failed && !acknowledged) return ViolationKind::kFailureTookEffect;
  }
  if (read.value != kAbsent) {
    std::int64_t written = std::numeric_limits<std::int64_t>::min();
    bool any = false;
    for (const KeyOp& op : h.ops) {
      if (IsWrite(op) && op.value == read.value) {
        written = std::max(written, op.end);
        any = true;
      }
    }
    if (!any) return ViolationKind::kUnexplained;
    for (const KeyOp& op : h.ops) {
      if (IsWrite(op) && op.value == kAbsent && op.start > written && op.end < read.start) {
        return ViolationKind::kResurrected;
      }
    }
  }
  return read.end == kForever ? ViolationKind::kLostWrite : ViolationKind::kStaleRead;
}

std::string Render(const KeyHistory& h, const KeyOp& op, std::int64_t origin, bool culprit) {
  std::ostringstream out;
  const auto ms = [&](std::int64_t t) {
    if (t == kForever) return std::string("end");
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(3);
    text << static_cast<double>(t - origin) / 1e6;
    return text.str();
  };
  out << (culprit ? "  >> " : "     ") << "[" << ms(op.start) << ", " << ms(op.end) << "] ms  "
      << op.source->process << " " << op.source->verb << ": ";
  const std::string& value = h.names[static_cast<std::size_t>(op.value)];
  switch (op.step) {
    case Step::kWrite:
      out << (op.value == kAbsent ? "delete" : "write " + value);
      break;
    case Step::kChaosWrite:
      out << "left " << value << " (no lock)";
      break;
    case Step::kRead:
      out << (op.end == kForever ? "final file holds " : "read ") << value;
      break;
    case Step::kTouch:
      out << "saved the whole file while a chaos step ran";
      break;
  }
  return out.str();
}

enum class Found { kFails, kExplained, kUndecided };

// Whether no order explains every read of `chosen`, from any value of `earlier` when it is
// not empty (a window's open start).
Found Fails(const KeyHistory& h, const std::vector<int>& chosen, const std::set<int>& earlier,
            const SearchBudget& budget) {
  State start;
  if (!earlier.empty()) {
    start.cur = kAnyEarlier;
    start.recents = 1;
    start.recent[0] = Recent{kAnyEarlier, kAnyEarlier, kAnyEarlier};
  }
  bool explained = true;
  const Outcome outcome =
      Search(h.ops, start, earlier, budget).Run(chosen, [&](int) { return explained = false; });
  if (!explained) return Found::kFails;
  return outcome == Outcome::kDecided ? Found::kExplained : Found::kUndecided;
}

// The smallest history found that still no order explains, by steps that each keep that true of
// the whole: operations that start after the culprit ends go (they are placed after it and after
// every read kept); a prefix up to a moment no operation spans goes, the key then starting from
// any value the prefix wrote; reads go; store writes of a value no read kept sees go. Chaos
// steps and touches stay: without them fewer orders are possible. A step whose search runs out
// of `budget` is not taken, and the shrinking stops there: the history is then only partly
// shrunk (every step taken kept it failing), which its first line says.
std::vector<std::string> Shrink(const KeyHistory& h, const std::vector<int>& kept, int culprit,
                                const SearchBudget& budget) {
  const auto at = [&](int i) -> const KeyOp& { return h.ops[static_cast<std::size_t>(i)]; };
  const KeyOp& bad = at(culprit);
  std::vector<int> window;
  for (const int i : kept) {
    if (i == culprit ||
        (at(i).step == Step::kRead ? at(i).end <= bad.end : at(i).start <= bad.end)) {
      window.push_back(i);
    }
  }
  std::stable_sort(window.begin(), window.end(),
                   [&](int a, int b) { return at(a).start < at(b).start; });
  // The cuts: positions before which every operation has ended.
  std::vector<std::size_t> cuts = {0};
  std::int64_t reach = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (i > 0 && reach < at(window[i]).start && at(window[i]).start <= bad.start) cuts.push_back(i);
    reach = std::max(reach, at(window[i]).end);
  }
  const auto earlier_than = [&](std::size_t cut) {
    std::set<int> earlier;
    if (cut == 0) return earlier;
    earlier.insert(kAbsent);
    for (std::size_t i = 0; i < cut; ++i) {
      if (IsWrite(at(window[i]))) earlier.insert(at(window[i]).value);
    }
    return earlier;
  };
  const auto from = [&](std::size_t cut) {
    return std::vector<int>(window.begin() + static_cast<std::ptrdiff_t>(cut), window.end());
  };
  bool spent = false;
  std::size_t low = 0, high = cuts.size();  // from(cuts[low]) fails
  while (high - low > 1 && !spent) {
    const std::size_t mid = (low + high) / 2;
    const Found found = Fails(h, from(cuts[mid]), earlier_than(cuts[mid]), budget);
    spent = found == Found::kUndecided;
    if (found == Found::kFails) {
      low = mid;
    } else {
      high = mid;
    }
  }
  std::vector<int> rest = from(cuts[low]);
  const std::set<int> earlier = earlier_than(cuts[low]);
  constexpr std::size_t kMostToShrink = 300;
  if (rest.size() <= kMostToShrink) {
    for (std::size_t i = 0; i < rest.size() && !spent;) {
      const KeyOp& op = at(rest[i]);
      const bool seen = std::any_of(rest.begin(), rest.end(), [&](int j) {
        return at(j).step == Step::kRead && at(j).value == op.value;
      });
      std::vector<int> without = rest;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      const bool may_go =
          rest[i] != culprit && (op.step == Step::kRead || (op.step == Step::kWrite && !seen));
      const Found found = may_go ? Fails(h, without, earlier, budget) : Found::kExplained;
      spent = found == Found::kUndecided;
      if (found == Found::kFails) {
        rest = std::move(without);
      } else {
        ++i;
      }
    }
  }
  std::vector<std::string> lines;
  if (spent || rest.size() > kMostToShrink) {
    lines.push_back("     (shrinking stopped " +
                    std::string(spent ? "at its budget" : "at the window no prefix cut shortens") +
                    ": " + std::to_string(rest.size()) + " operations still fail" +
                    (rest.size() > kMostShown
                         ? "; the first " + std::to_string(rest.size() - kMostShown) + " not shown"
                         : "") +
                    ")");
  }
  const std::int64_t origin = at(rest.front()).start;
  if (!earlier.empty()) lines.push_back("     (before: the key held any value written earlier)");
  for (std::size_t i = rest.size() > kMostShown ? rest.size() - kMostShown : 0; i < rest.size();
       ++i) {
    lines.push_back(Render(h, at(rest[i]), origin, rest[i] == culprit));
  }
  return lines;
}

SearchBudget After(double seconds) {
  return {std::chrono::steady_clock::now() +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(seconds))};
}

}  // namespace

const char* KindName(ViolationKind kind) {
  switch (kind) {
    case ViolationKind::kLostWrite:
      return "lost write";
    case ViolationKind::kStaleRead:
      return "stale read";
    case ViolationKind::kResurrected:
      return "resurrected delete";
    case ViolationKind::kFailureTookEffect:
      return "failure took effect";
    case ViolationKind::kUnexplained:
      return "unexplained";
  }
  return "?";
}

Verdict Check(const std::vector<Operation>& ops, const CheckLimits& limits) {
  Verdict verdict;
  verdict.operations = ops.size();
  std::map<ViolationKind, std::size_t> shrunk;
  const SearchBudget search = After(limits.search_seconds);
  const auto shrink_end = After(limits.shrink_seconds).deadline;
  struct Pending {
    const KeyHistory* history;
    std::vector<int> kept;
    int culprit;
    std::size_t violation;
  };
  const std::vector<KeyHistory> histories = SplitByKey(ops);
  std::vector<Pending> to_shrink;
  for (const KeyHistory& h : histories) {
    ++verdict.keys;
    std::vector<int> all(h.ops.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    std::vector<int> culprits;
    Search key_search(h.ops, State{}, {}, search);
    const Outcome outcome = key_search.Run(all, [&](int culprit) {
      culprits.push_back(culprit);
      return true;
    });
    for (const int culprit : culprits) {
      const KeyOp& read = h.ops[static_cast<std::size_t>(culprit)];
      Violation violation;
      violation.key = h.key;
      violation.kind = Classify(h, read);
      violation.culprit = Render(h, read, read.start, false).substr(5);
      if (shrunk[violation.kind]++ < limits.max_shrunk) {
        // The history as the search saw it here: without the reads left out before this one.
        std::vector<int> kept;
        for (const int i : all) {
          const bool left_out = std::find(culprits.begin(), culprits.end(), i) != culprits.end();
          if (i == culprit || !left_out || h.ops[static_cast<std::size_t>(i)].end > read.end) {
            kept.push_back(i);
          }
        }
        to_shrink.push_back({&h, std::move(kept), culprit, verdict.violations.size()});
      }
      verdict.violations.push_back(std::move(violation));
    }
    if (outcome == Outcome::kGaveUp) {
      const int last = key_search.LastDecided();
      const auto first =
          std::min_element(h.ops.begin(), h.ops.end(),
                           [](const auto& a, const auto& b) { return a.start < b.start; });
      std::ostringstream limit;
      limit << limits.search_seconds;
      verdict.undecided.push_back(
          h.key + ": the search ran out of its budget (" + limit.str() +
          " s for all keys, or too many orders at once); decided only up to " +
          (last < 0 ? std::string("its start")
                    : "the end of " +
                          Render(h, h.ops[static_cast<std::size_t>(last)], first->start, false)
                              .substr(5) +
                          " (times from the key's first operation)"));
    }
  }
  // The shrinking shares its budget: each violation gets an equal part of what is left.
  for (std::size_t i = 0; i < to_shrink.size(); ++i) {
    const Pending& p = to_shrink[i];
    const std::chrono::duration<double> left = shrink_end - std::chrono::steady_clock::now();
    const double share = std::max(0.0, left.count()) / static_cast<double>(to_shrink.size() - i);
    verdict.violations[p.violation].history = Shrink(*p.history, p.kept, p.culprit, After(share));
  }
  return verdict;
}

std::string Describe(const Verdict& verdict) {
  std::map<ViolationKind, std::size_t> counts;
  for (const Violation& v : verdict.violations) ++counts[v.kind];
  std::ostringstream out;
  out << verdict.operations << " operations over " << verdict.keys
      << " keys: " << verdict.violations.size() << " violations";
  for (const auto& [kind, count] : counts) out << "; " << KindName(kind) << " " << count;
  if (!verdict.undecided.empty()) out << "; UNDECIDED keys " << verdict.undecided.size();
  out << "\n";
  for (const std::string& key : verdict.undecided) out << "UNDECIDED " << key << "\n";
  for (const Violation& v : verdict.violations) {
    if (v.history.empty()) continue;
    out << KindName(v.kind) << " at " << v.key << ": " << v.culprit << "\n";
    for (const std::string& line : v.history) out << line << "\n";
  }
  return out.str();
}

}  // namespace vantry::history
