// The one face every benchmarked settings store shows: open a file, get a value with a default,
// set a value and save durably. Each store lives in its own .cpp file and adds itself to the
// registry with a static StoreRegistration. Part of bench/; a store is used on one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"

namespace vantry::bench {

class Store {
 public:
  virtual ~Store() = default;

  // Loads the whole file at `path` and binds the store to it. Throws on failure.
  virtual void Open(const std::string& path) = 0;

  // The value at `name`, or `fallback` when the store has no such key.
  virtual std::string Get(const SettingName& name, const std::string& fallback) = 0;

  // Sets the value at `name` (creating the key when missing) and saves the whole store to its
  // file so that the change survives a crash once this returns. Throws on failure.
  virtual void Set(const SettingName& name, const std::string& value) = 0;

  // Sets each of `names` to `value`, then saves the whole store once, durably, as the store's
  // own batch does. Returns false, having done nothing, for a store without batches.
  virtual bool SetBatch(const std::vector<SettingName>& /*names*/, const std::string& /*value*/) {
    return false;
  }

  // Called, with the clock stopped, before each timed Open of a file that a previous instance
  // of this store already read. Stores that cache files process-wide make the next open read
  // the file again here, as a fresh process would.
  virtual void BeforeReopen(const std::string& /*path*/) {}
};

struct StoreKind {
  std::string name;  // in benchmark names and the table: "vantry", "libxml2", ...
  Format format;
  bool is_peer;  // false for Vantry itself: the peers are what it is compared against
  std::function<std::unique_ptr<Store>()> make;
};

// Every store compiled in, sorted by name (registration order across files is unspecified).
const std::vector<StoreKind>& Stores();

// Adds a store to Stores(); define one as a namespace-scope constant in the store's file.
struct StoreRegistration {
  explicit StoreRegistration(StoreKind kind);
};

}  // namespace vantry::bench
