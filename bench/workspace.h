// The benchmark's files and open stores: a temporary folder holding the generated settings
// files of every format and size, a working copy of them per store and role, and the stores
// kept open on those copies across benchmark runs. Part of bench/; used on the benchmark's one
// thread. The folder is removed when the workspace is destroyed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bench/corpus.h"
#include "bench/store.h"

namespace vantry::bench {

// A store open on a file of its own.
struct OpenStore {
  std::string path;
  std::unique_ptr<Store> store;
  long keys_added = 0;  // new keys set since the file was last restored
  long names_used = 0;  // new key names handed out so far, so every name is new
};

class Workspace {
 public:
  // Creates a folder under `parent` (empty: $TMPDIR or /tmp) and writes the settings files of
  // every format at every size in `sizes`. Throws on failure.
  Workspace(const std::string& parent, const int* sizes, std::size_t size_count);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& dir() const { return dir_; }

  // The generated file of `format` with `keys` keys; never written to by a benchmark.
  std::string Pristine(Format format, int keys) const;

  // A copy of the pristine file for `kind` at `keys`, named by `role`, fresh from the pristine
  // content the first time it is asked for.
  std::string WorkingCopy(const StoreKind& kind, int keys, std::string_view role);

  // `kind` open on its working copy for `role`, opened at first use and kept open after.
  OpenStore& Opened(const StoreKind& kind, int keys, std::string_view role);

  // Puts the pristine content back into `open`'s file and opens it again.
  void Restore(const StoreKind& kind, int keys, OpenStore& open);

 private:
  std::string dir_;
  std::map<std::string, OpenStore, std::less<>> open_;
};

}  // namespace vantry::bench
