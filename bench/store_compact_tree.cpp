// The compact tree prototype (compact_tree.h) as a store: open parses into the compact tree,
// gets walk children by interned name, sets replace the text and write the whole document
// durably. It is measured beside Vantry and the peers but is neither.
#include <stdexcept>

#include "bench/compact_tree.h"
#include "bench/file_io.h"
#include "bench/store.h"

namespace vantry::bench {
namespace {

class CompactTreeStore : public Store {
 public:
  void Open(const std::string& path) override {
    std::string reason;
    if (!tree_.Load(path, &reason)) throw std::runtime_error("cannot load " + path + ": " + reason);
    path_ = path;
  }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    CompactTree::Index node = tree_.root();
    for (const std::string* level : {&name.app, &name.section, &name.key}) {
      node = tree_.ChildNamed(node, *level);
      if (node == 0) return fallback;
    }
    return tree_.TextOf(node);
  }

  void Set(const SettingName& name, const std::string& value) override {
    CompactTree::Index node = tree_.root();
    for (const std::string* level : {&name.app, &name.section, &name.key}) {
      node = tree_.EnsureChild(node, *level);
    }
    tree_.SetText(node, value);
    WriteFileDurably(path_, tree_.Write());
  }

 private:
  CompactTree tree_;
  std::string path_;
};

const StoreRegistration kCompactTree{
    {"compact_tree", Format::kXml, false, [] { return std::make_unique<CompactTreeStore>(); }}};

}  // namespace
}  // namespace vantry::bench
