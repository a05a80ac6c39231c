// vantry get and vantry set.
#include "tools/vantry/settings_commands.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "tools/common/com_client.h"
#include "tools/vantry/late_bound.h"

namespace vantry::tools {
namespace {

// An instance opened on `file`. A failure's description gets the file's name when it lacks it,
// so "File not found" says which.
LateBoundObject OpenStore(const std::string& file, bool create) {
  LateBoundObject store(kStoreProgId);
  try {
    std::vector<Variant> args;
    args.push_back(Variant::Text(file));
    args.push_back(Variant::Bool(create));
    store.Call("OpenXMLFile", std::move(args));
    return store;
  } catch (const ComError& error) {
    if (error.description().find(file) != std::string::npos) throw;
    throw ComError(
        error.status(), error.source(),
        error.description() + (error.description().empty() ? "" : " ") + "(" + file + ")");
  }
}

std::vector<Variant> Texts(std::initializer_list<const std::string*> texts) {
  std::vector<Variant> args;
  for (const std::string* text : texts) args.push_back(Variant::Text(*text));
  return args;
}

std::string ReadSetting(LateBoundObject& store, const std::string& app, const std::string& section,
                        const std::string& key, const std::string& fallback) {
  return store.Call("GetSetting", Texts({&app, &section, &key, &fallback})).AsText();
}

}  // namespace

std::string GetValue(const std::string& file, const std::string& app, const std::string& section,
                     const std::string& key, const std::string& fallback) {
  LateBoundObject store = OpenStore(file, /*create=*/false);
  return ReadSetting(store, app, section, key, fallback);
}

void SetValue(const std::string& file, const std::string& app, const std::string& section,
              const std::string& key, const std::string& value) {
  {
    LateBoundObject store = OpenStore(file, /*create=*/true);
    store.Call("SaveSetting", Texts({&app, &section, &key, &value}));
  }
  // A fresh instance reads the file from disk, not the first one's memory. The fallback can never
  // be a stored value: XML cannot hold U+0001.
  LateBoundObject check = OpenStore(file, /*create=*/false);
  const std::string read_back = ReadSetting(check, app, section, key, value + "\x01");
  if (read_back != value) {
    throw ComError(E_FAIL, "vantry set",
                   "the value was not saved to " + file +
                       " (is its folder writable, is the disk full, is the value valid XML "
                       "text?)");
  }
}

}  // namespace vantry::tools
