// The checker's search: per key, a Wing-Gong search for a linearization in Lowe's just-in-time
// form, with memoised configurations (the running operations placed, the register's state).
// Chaos steps write every key at their instant; a store save whose interval overlaps a chaos
// step may put back the value before that step or the one it left (a "touch"), since a tool that
// takes no lock can slip between a save's load and its rename.
#include "tests/history/checker.h"

#include <algorithm>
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
constexpr int kNone = -1;        // no chaos step
constexpr int kAnyEarlier = -2;  // a window's start: any value written before the window
constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

enum class Step { kWrite, kChaosWrite, kRead, kTouch };

struct KeyOp {
  Step step = Step::kWrite;
  int value = kAbsent;
  std::int64_t start = 0, end = 0;
  const Operation* source = nullptr;
  int chaos = kNone;            // a kChaosWrite: the chaos step's number
  std::vector<int> overlapped;  // a kTouch: the chaos steps its save overlapped
};

// The register, and what a save that overlapped the latest chaos step may write: the value
// before that step (it loaded the file before the step, under a lock the step's rename voided)
// or the value the step left (it loaded the step's file while the first save still ran).
struct State {
  int cur = kAbsent;
  int chaos = kNone;   // the latest chaos step placed; kAnyEarlier: any, at a window's start
  int pre = kAbsent;   // the value before the run of chaos steps that `chaos` ended
  int left = kAbsent;  // the value `chaos` left
  bool run = false;    // no store save placed since `chaos`
};

// The configurations of a linearization search (the operations placed among those running, the
// register's state), carried event by event through the history in real-time order (Lowe's
// just-in-time form of Wing and Gong's search, memoised): at an operation's end, every
// configuration that has not placed it places running operations until it has, in every order
// that applies; those that cannot are dropped. A read's end with no configuration left is a
// violation: that read is left out and the search goes on from the configurations before it.
class Search {
 public:
  // `earlier` is the set of values a kAnyEarlier start may hold.
  Search(const std::vector<KeyOp>& ops, State initial, const std::set<int>& earlier)
      : ops_(ops), initial_(initial), earlier_(earlier) {}

  // Runs over the operations `chosen` (indexes into ops), calling `violation` with each read no
  // order explains; it returns whether to go on. False when the configurations grew past the
  // budget (the search gave up), else true.
  bool Run(const std::vector<int>& chosen, const std::function<bool(int)>& violation) {
    struct Event {
      std::int64_t time;
      bool call;
      int op;
    };
    std::vector<Event> events;
    for (const int i : chosen) {
      events.push_back({Op(i).start, true, i});
      events.push_back({Op(i).end, false, i});
    }
    // Operations that meet at one instant overlap: calls go first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return a.time != b.time ? a.time < b.time : a.call > b.call;
    });
    running_.clear();
    Configs configs = {Config{0, 0, initial_}};
    std::uint64_t used[2] = {0, 0};
    for (const Event& event : events) {
      if (event.call) {
        const int slot = FreeSlot(used);
        if (slot < 0) return false;
        running_.emplace_back(event.op, slot);
        if (Op(event.op).step == Step::kRead) {
          Configs placed;
          for (Config c : configs) placed.insert(WithReads(c));
          configs = std::move(placed);
        }
        continue;
      }
      const auto me = std::find_if(running_.begin(), running_.end(),
                                   [&](const auto& r) { return r.first == event.op; });
      const int slot = me->second;
      // A touch that is not placed had no effect, which is one of its outcomes; the others are
      // explored as a required operation's are, where some configuration has placed a chaos
      // step its save overlapped. Touches are never marked placed: one may take effect more
      // than once, which spares the search an order per touch for a freedom no read needs.
      const KeyOp& ending = Op(event.op);
      const bool touch = ending.step == Step::kTouch;
      Configs next;
      Configs seen;
      std::vector<Config> todo;
      for (const Config& c : configs) {
        if (touch || Placed(c, slot)) next.insert(Cleared(c, slot));
        if ((touch ? Overlaps(c.state, ending) : !Placed(c, slot)) && seen.insert(c).second) {
          todo.push_back(c);
        }
      }
      while (!todo.empty()) {
        if (seen.size() > kBudget) return false;
        const Config c = todo.back();
        todo.pop_back();
        for (const auto& [op, op_slot] : running_) {
          const KeyOp& candidate = Op(op);
          // Reads are placed as soon as the register holds their value (WithReads), except
          // from a window's open start.
          if ((candidate.step != Step::kTouch && Placed(c, op_slot)) ||
              (candidate.step == Step::kRead && c.state.cur != kAnyEarlier)) {
            continue;
          }
          for (const State& s : Apply(c.state, candidate)) {
            Config placed = c;
            if (candidate.step != Step::kTouch) Mark(placed, op_slot);
            placed.state = s;
            placed = WithReads(placed);
            if (op_slot == slot || Placed(placed, slot)) next.insert(Cleared(placed, slot));
            if (seen.insert(placed).second) todo.push_back(placed);
          }
        }
      }
      if (next.empty()) {
        if (!violation(event.op)) return true;
      } else {
        configs = std::move(next);
      }
      used[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
      running_.erase(me);
    }
    return true;
  }

  // Whether some order explains every read of `chosen`.
  bool Explains(const std::vector<int>& chosen) {
    bool explained = true;
    const bool finished = Run(chosen, [&](int) { return explained = false; });
    return finished && explained;
  }

 private:
  static constexpr std::size_t kBudget = 4'000'000;

  struct Config {
    std::uint64_t low, high;  // the slots of the running operations placed
    State state;
    bool operator==(const Config& o) const {
      return low == o.low && high == o.high && state.cur == o.state.cur &&
             state.chaos == o.state.chaos && state.pre == o.state.pre &&
             state.left == o.state.left && state.run == o.state.run;
    }
  };
  struct ConfigHash {
    std::size_t operator()(const Config& c) const {
      std::size_t h = std::hash<std::uint64_t>()(c.low * 31 + c.high);
      for (const int field : {c.state.cur, c.state.chaos, c.state.pre, c.state.left}) {
        h = h * 1000003 ^ std::hash<int>()(field);
      }
      return h ^ (c.state.run ? 1 : 0);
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

  // Whether the touch `op` may put a value back in state `s`: its save overlapped the latest chaos
  // step placed.
  static bool Overlaps(const State& s, const KeyOp& op) {
    return s.chaos == kAnyEarlier ||
           std::find(op.overlapped.begin(), op.overlapped.end(), s.chaos) != op.overlapped.end();
  }

  std::vector<State> Apply(State s, const KeyOp& op) const {
    switch (op.step) {
      case Step::kWrite:
        s.cur = op.value;
        s.run = false;
        return {s};
      case Step::kChaosWrite:
        if (!s.run) s.pre = s.cur;
        s.cur = s.left = op.value;
        s.chaos = op.chaos;
        s.run = true;
        return {s};
      case Step::kRead:
        if (s.cur == op.value) return {s};
        if (s.cur == kAnyEarlier && earlier_.count(op.value) != 0) {
          s.cur = op.value;
          return {s};
        }
        return {};
      case Step::kTouch: {
        std::vector<State> next;  // leaving the file as it is: not placing the touch at all
        if (Overlaps(s, op)) {
          for (const int value : {s.pre, s.left}) {
            if (value == s.cur) continue;
            State put = s;
            put.cur = value;
            next.push_back(put);
          }
        }
        return next;
      }
    }
    return {};
  }

  const std::vector<KeyOp>& ops_;
  State initial_;
  const std::set<int>& earlier_;
  std::vector<std::pair<int, int>> running_;  // (operation, slot)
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

bool Fails(const KeyHistory& h, const std::vector<int>& chosen, const std::set<int>& earlier) {
  const State start =
      earlier.empty() ? State{} : State{kAnyEarlier, kAnyEarlier, kAnyEarlier, kAnyEarlier, false};
  return !Search(h.ops, start, earlier).Explains(chosen);
}

// The smallest history found that still no order explains, by steps that each keep that true of
// the whole: operations that start after the culprit ends go (they are placed after it and after
// every read kept); a prefix up to a moment no operation spans goes, the key then starting from
// any value the prefix wrote; reads go; store writes of a value no read kept sees go. Chaos
// steps and touches stay: without them fewer orders are possible.
std::vector<std::string> Shrink(const KeyHistory& h, const std::vector<int>& kept, int culprit) {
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
  std::size_t low = 0, high = cuts.size();  // from(cuts[low]) fails
  while (high - low > 1) {
    const std::size_t mid = (low + high) / 2;
    if (Fails(h, from(cuts[mid]), earlier_than(cuts[mid]))) {
      low = mid;
    } else {
      high = mid;
    }
  }
  std::vector<int> rest = from(cuts[low]);
  const std::set<int> earlier = earlier_than(cuts[low]);
  constexpr std::size_t kMostToShrink = 300;
  if (rest.size() <= kMostToShrink) {
    for (std::size_t i = 0; i < rest.size();) {
      const KeyOp& op = at(rest[i]);
      const bool seen = std::any_of(rest.begin(), rest.end(), [&](int j) {
        return at(j).step == Step::kRead && at(j).value == op.value;
      });
      std::vector<int> without = rest;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      if (rest[i] != culprit && (op.step == Step::kRead || (op.step == Step::kWrite && !seen)) &&
          Fails(h, without, earlier)) {
        rest = std::move(without);
      } else {
        ++i;
      }
    }
  }
  std::vector<std::string> lines;
  const std::int64_t origin = at(rest.front()).start;
  if (!earlier.empty()) lines.push_back("     (before: the key held any value written earlier)");
  for (const int i : rest) lines.push_back(Render(h, at(i), origin, i == culprit));
  return lines;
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

Verdict Check(const std::vector<Operation>& ops, std::size_t max_shrunk) {
  Verdict verdict;
  verdict.operations = ops.size();
  std::map<ViolationKind, std::size_t> shrunk;
  for (const KeyHistory& h : SplitByKey(ops)) {
    ++verdict.keys;
    std::vector<int> all(h.ops.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    std::vector<int> culprits;
    const bool finished = Search(h.ops, State{}, {}).Run(all, [&](int culprit) {
      culprits.push_back(culprit);
      return true;
    });
    for (const int culprit : culprits) {
      const KeyOp& read = h.ops[static_cast<std::size_t>(culprit)];
      Violation violation;
      violation.key = h.key;
      violation.kind = Classify(h, read);
      violation.culprit = Render(h, read, read.start, false).substr(5);
      if (shrunk[violation.kind]++ < max_shrunk) {
        // The history as the search saw it here: without the reads left out before this one.
        std::vector<int> kept;
        for (const int i : all) {
          const bool left_out = std::find(culprits.begin(), culprits.end(), i) != culprits.end();
          if (i == culprit || !left_out || h.ops[static_cast<std::size_t>(i)].end > read.end) {
            kept.push_back(i);
          }
        }
        violation.history = Shrink(h, kept, culprit);
      }
      verdict.violations.push_back(std::move(violation));
    }
    if (!finished) {
      Violation violation;
      violation.key = h.key;
      violation.culprit = "the search gave up: too many orders to try";
      verdict.violations.push_back(std::move(violation));
    }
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
  out << "\n";
  for (const Violation& v : verdict.violations) {
    if (v.history.empty()) continue;
    out << KindName(v.kind) << " at " << v.key << ": " << v.culprit << "\n";
    for (const std::string& line : v.history) out << line << "\n";
  }
  return out.str();
}

}  // namespace vantry::history
