// The benchmark's temporary folder, its files and its open stores.
#include "bench/workspace.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "bench/file_io.h"

namespace vantry::bench {
namespace {

std::string TemporaryParent(const std::string& parent) {
  // An explicit parent wins, then TMPDIR; a TMPDIR that is set but empty counts as unset and gives
  // /tmp.
  if (!parent.empty()) return parent;
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

Workspace::Workspace(const std::string& parent, const int* sizes, std::size_t size_count) {
  std::string pattern = TemporaryParent(parent) + "/vantry-bench-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs the string's writable buffer, and pattern
  // holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
  }
  dir_ = pattern;
  for (Format format : {Format::kXml, Format::kIni, Format::kKeyFile}) {
    for (std::size_t i = 0; i < size_count; ++i) {
      WriteFile(Pristine(format, sizes[i]), SettingsText(format, sizes[i]));
    }
  }
}

Workspace::~Workspace() {
  open_.clear();  // stores close before their files go
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string Workspace::Pristine(Format format, int keys) const {
  return dir_ + "/pristine-" + std::to_string(keys) + FileSuffix(format);
}

std::string Workspace::WorkingCopy(const StoreKind& kind, int keys, std::string_view role) {
  const std::string path = dir_ + "/" + kind.name + "-" + std::to_string(keys) + "-" +
                           std::string(role) + FileSuffix(kind.format);
  // A copy that already exists is returned as it stands, including whatever was saved to it since;
  // Restore is what brings the pristine content back.
  if (!std::filesystem::exists(path)) std::filesystem::copy_file(Pristine(kind.format, keys), path);
  return path;
}

// The reference stays valid as more stores are opened, because map entries do not move. An entry
// is added only after Open succeeds, so a failed open is tried afresh next time.
OpenStore& Workspace::Opened(const StoreKind& kind, int keys, std::string_view role) {
  const std::string id = kind.name + "/" + std::to_string(keys) + "/" + std::string(role);
  auto found = open_.find(id);
  if (found != open_.end()) return found->second;
  OpenStore open{WorkingCopy(kind, keys, role), kind.make()};
  open.store->Open(open.path);
  return open_.emplace(id, std::move(open)).first->second;
}

void Workspace::Restore(const StoreKind& kind, int keys, OpenStore& open) {
  // The old store is destroyed before its file is overwritten, and BeforeReopen must come between
  // the copy and Open so that a cached parse is not reused.
  open.store.reset();
  std::filesystem::copy_file(Pristine(kind.format, keys), open.path,
                             std::filesystem::copy_options::overwrite_existing);
  open.store = kind.make();
  open.store->BeforeReopen(open.path);
  open.store->Open(open.path);
  // names_used is deliberately left alone: after 50 new names it stays at 50, so later names still
  // differ from earlier ones.
  open.keys_added = 0;
}

}  // namespace vantry::bench
