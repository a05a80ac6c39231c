// Removing the registrations of a module file that no longer exists, found by its path.
#include "tools/comtool/forget_module.h"

#include <strings.h>

#include <vector>

#include "tools/common/com_client.h"
#include "tools/comtool/registry_view.h"

namespace vantry::tools {
namespace {

bool SameText(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Collects the edits of one transaction; the key texts live as long as the collector.
class Edits {
 public:
  void DeleteTree(std::string key) { keys_.push_back(std::move(key)); }

  void Apply() const {
    std::vector<ComRegEdit> edits;
    for (const std::string& key : keys_) {
      edits.push_back({COM_REG_DELETE_TREE, key.c_str(), nullptr, nullptr});
    }
    ThrowIfFailed(ComRegApply(edits.data(), edits.size()));
  }

 private:
  std::vector<std::string> keys_;
};

// The classes served by `path`, with their programmatic identifiers while those still name them.
size_t ForgetClasses(ComRegScope scope, const std::string& path, Edits& edits) {
  size_t count = 0;
  for (const std::string& clsid : ScopeSubKeys(scope, "CLSID")) {
    const std::string key = "CLSID\\" + clsid;
    if (ScopeValue(scope, key + "\\InprocServer32", nullptr) != path) continue;
    const std::string prog_id = ScopeValue(scope, key + "\\ProgID", nullptr);
    if (!prog_id.empty() && SameText(ScopeValue(scope, prog_id + "\\CLSID", nullptr), clsid)) {
      edits.DeleteTree(prog_id);
    }
    edits.DeleteTree(key);
    ++count;
  }
  return count;
}

// The type library versions registered from `path` (TypeLib\{libid}\{version}\{lcid}\linux64),
// the library's key once no other version is left, and the interfaces those versions described.
size_t ForgetLibraries(ComRegScope scope, const std::string& path, Edits& edits) {
  size_t count = 0;
  for (const std::string& libid : ScopeSubKeys(scope, "TypeLib")) {
    const std::string lib_key = "TypeLib\\" + libid;
    const std::vector<std::string> versions = ScopeSubKeys(scope, lib_key);
    std::vector<std::string> gone;
    for (const std::string& version : versions) {
      const std::string version_key = lib_key + "\\" + version;
      for (const std::string& lcid : ScopeSubKeys(scope, version_key)) {
        if (ScopeValue(scope, version_key + "\\" + lcid + "\\linux64", nullptr) == path) {
          gone.push_back(version);
          break;
        }
      }
    }
    if (gone.empty()) continue;
    for (const std::string& version : gone) edits.DeleteTree(lib_key + "\\" + version);
    if (gone.size() == versions.size()) edits.DeleteTree(lib_key);
    for (const std::string& iid : ScopeSubKeys(scope, "Interface")) {
      const std::string key = "Interface\\" + iid + "\\TypeLib";
      if (!SameText(ScopeValue(scope, key, nullptr), libid)) continue;
      const std::string version = ScopeValue(scope, key, "Version");
      for (const std::string& v : gone) {
        if (SameText(v, version)) edits.DeleteTree("Interface\\" + iid);
      }
    }
    count += gone.size();
  }
  return count;
}

}  // namespace

Forgotten ForgetModuleFile(ComRegScope scope, const std::string& path) {
  Edits edits;
  Forgotten forgotten;
  forgotten.classes = ForgetClasses(scope, path, edits);
  forgotten.libraries = ForgetLibraries(scope, path, edits);
  if (forgotten.classes + forgotten.libraries > 0) edits.Apply();
  return forgotten;
}

}  // namespace vantry::tools
