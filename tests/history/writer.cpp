// The writers' loop and what it rests on: logs and random changes. Portable C++ only, since the
// Windows history client is built from this file too.
#include "tests/history/writer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vantry::history {
namespace {

// Drives a store client through random opens, reads and writes and logs each outcome, failures
// included. RunWriter draws its choices, through RandomKey and RandomChange, from one seeded
// generator, so adding or moving a draw changes what follows for the same seed. The state it
// carries between turns is mainly that of the client's current instance: whether it is open and
// when it is due to be replaced.
constexpr int kMostOpsPerInstance = 80;  // an instance is kept for 1..this many operations
constexpr unsigned kReadPercent = 25;    // of a reading client's operations

// Expects at least one change; a section or application delete is a "delete" too, as it has no
// value.
std::string VerbOf(const std::vector<Change>& changes) {
  if (changes.size() > 1) return "batch";
  return changes[0].value ? "set" : "delete";
}

void Pause(std::mt19937& random, unsigned most_ms) {
  // With most_ms 3 this waits 0 to 3000 microseconds; the + 1 keeps the upper end in range.
  std::this_thread::sleep_for(std::chrono::microseconds(random() % (most_ms * 1000 + 1)));
}

}  // namespace

LogFile::LogFile(const std::string& folder, const std::string& process)
    : process_(process), file_(std::fopen((folder + "/" + process + ".log").c_str(), "ab")) {
  // The destructor does not run when the constructor throws, so fclose never gets a null file.
  if (file_ == nullptr) throw std::runtime_error("cannot write the log of " + process);
}

LogFile::~LogFile() { std::fclose(file_); }

void LogFile::Add(Operation op) {
  op.process = process_;
  const std::string line = FormatLine(op) + "\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void LogFile::Comment(const std::string& text) {
  std::fprintf(file_, "# %s %s\n", process_.c_str(), text.c_str());
  std::fflush(file_);
}

Change RandomChange(std::mt19937& random, const std::string& value, bool sets_only) {
  Change change = RandomKey(random);
  const auto roll = random() % 100;
  // Rolls 0 to 61 set, 62 to 79 delete a key, 80 to 89 a section, 90 to 94 an application. With
  // sets_only, 62 to 94 set as well, but 95 to 99 still try the refused key.
  if (roll < 62 || (sets_only && roll < 95)) {
    change.value = value;
  } else if (roll < 80) {
    // a key delete
  } else if (roll < 90) {
    change.key.clear();
  } else if (roll < 95) {
    change.section.clear();
    change.key.clear();
  } else {
    change.key = kRefusedKey;
    change.value = value;
  }
  return change;
}

Change RandomKey(std::mt19937& random) {
  const auto pick = [&](const std::vector<std::string>& names) {
    return names[random() % names.size()];
  };
  std::string app = pick(kApps);
  std::string section = pick(kSections);
  return {std::move(app), std::move(section), pick(kKeys), std::nullopt};
}

int RunWriter(const WriterOptions& options, const std::string& process, unsigned seed,
              const WriterClient& client) {
  LogFile log(options.folder, process);
  std::mt19937 random(seed);
  const std::int64_t deadline = Now() + static_cast<std::int64_t>(options.seconds * 1e9);
  int values = 0;
  int left_in_instance = 0;
  bool open = false;
  std::int64_t acknowledged = 0;  // the start of the instance's last acknowledged operation
  for (int n = 0; n < options.ops || Now() < deadline; ++n) {
    if (client.open && (!open || left_in_instance-- <= 0)) {
      Operation op;
      op.verb = "open";
      op.kind = Kind::kOpen;
      op.start = acknowledged;
      op.status = client.open();
      op.end = Now();
      op.ok = open = op.status.empty();
      log.Add(op);
      left_in_instance = 1 + static_cast<int>(random() % kMostOpsPerInstance);
      // A failed open uses up a turn and is tried again on the next one, since !open alone is
      // enough to reopen.
      if (!open) continue;
      acknowledged = op.start;
    }
    Operation op;
    if (client.read && random() % 100 < kReadPercent) {
      op.verb = "read";
      op.kind = Kind::kRead;
      op.changes = {RandomKey(random)};
      op.start = acknowledged;
      op.status = client.read(op.changes[0]);
      op.end = Now();
      op.ok = op.status.empty();
      log.Add(op);
      continue;
    }
    const std::size_t count = client.batches && random() % 100 < 15 ? 2 + random() % 3 : 1;
    for (std::size_t i = 0; i < count; ++i) {
      // The counter also advances for deletes, so values may skip numbers but do not repeat within
      // a process.
      op.changes.push_back(RandomChange(random, process + "-" + std::to_string(values++),
                                        count > 1 && !options.batch_deletes));
    }
    op.verb = VerbOf(op.changes);
    op.start = Now();
    op.status = client.apply(op.changes);
    op.end = Now();
    op.ok = op.status.empty();
    if (op.ok) acknowledged = op.start;
    log.Add(op);
    Pause(random, 3);
  }
  return 0;
}

}  // namespace vantry::history
