// The writer side of a history run, built for Linux and, with mingw, for the Windows client
// (tests/windows/history_client.cpp): the universe of keys, random changes, a process's log, and
// the loop every writer runs over a client of its own. Test code only; a writer runs on one
// thread, and a LogFile is used by one thread.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/history/history_log.h"

namespace vantry::history {

// The universe: 2 applications x 2 sections x 3 keys, named as the logs name them.
inline const std::vector<std::string> kApps = {"a0", "a1"};
inline const std::vector<std::string> kSections = {"s0", "s1"};
inline const std::vector<std::string> kKeys = {"k0", "k1", "k2"};
// A key name that is no element name: every write of it is refused.
inline constexpr const char* kRefusedKey = "9bad";

// What a writer is told to do.
struct WriterOptions {
  std::string folder;         // the run's folder, where the writer's log goes (PROCESS.log)
  int ops = 50;               // the least operations of each writer
  double seconds = 2;         // the least time the writers run
  bool batch_deletes = true;  // batches delete too (else they only set)
};

// Appends operations to the log of one process (FOLDER/PROCESS.log), a line each, flushed at once.
class LogFile {
 public:
  // Raises std::runtime_error when the log cannot be opened for appending.
  LogFile(const std::string& folder, const std::string& process);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  const std::string& process() const { return process_; }
  // Writes `op` with this log's process name.
  void Add(Operation op);
  // Writes a comment line (# text), which the checker skips.
  void Comment(const std::string& text);

 private:
  std::string process_;
  std::FILE* file_;
};

// One random change over the universe: mostly sets (of `value`), some key, section and
// application deletes (unless `sets_only`); now and then a set of kRefusedKey.
Change RandomChange(std::mt19937& random, const std::string& value, bool sets_only = false);

// One key of the universe at random, with no value.
Change RandomKey(std::mt19937& random);

// A store client as the writers' loop drives it. Each function returns "" on success or the
// failure's status as the log gives it.
struct WriterClient {
  // Binds a new instance to the file; empty: the client has no instance to keep.
  std::function<std::string()> open;
  // Applies one operation's changes (several: saved at one instant, or none of them).
  std::function<std::string(const std::vector<Change>&)> apply;
  bool batches = false;  // whether several changes can be saved at once
  // Reads one key of the open instance's copy into `key.value` (nullopt when missing); empty:
  // the client does not read.
  std::function<std::string(Change& key)> read;
};

// The writers' loop: at least options.ops operations and options.seconds, each logged as
// PROCESS. An instance (when the client has one) is kept for 1 to 80 operations, so many writes
// come long after their open. A client that reads reads now and then between writes; such a
// read is logged from the start of the instance's last acknowledged open or write, since its
// copy holds the file as one of those or a later operation of the instance saw it. Returns 0.
int RunWriter(const WriterOptions& options, const std::string& process, unsigned seed,
              const WriterClient& client);

}  // namespace vantry::history
