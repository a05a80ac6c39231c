// The classes of each registry file, for comtool list, register and unregister.
#include "tools/comtool/registry_view.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "tools/common/com_client.h"

namespace vantry::tools {
namespace {

// Takes over a text the runtime allocated.
std::string TaskText(char* text) {
  // A null text gives ""; the copy must come before the free.
  std::string copy = text != nullptr ? text : "";
  CoTaskMemFree(text);
  return copy;
}

// Falls back to the path as given when realpath fails, so a registered module whose file is gone
// can still be compared by its text.
std::string Resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? real.get() : path;
}

const char* ScopeName(ComRegScope scope) { return scope == COM_REG_SYSTEM ? "system" : "user"; }

}  // namespace

std::string ScopeValue(ComRegScope scope, const std::string& key, const char* name) {
  char* value = nullptr;
  const HRESULT status = ComRegGetScopeValue(scope, key.c_str(), name, &value);
  // Tested before ThrowIfFailed, which would otherwise let one class without a ProgID end the
  // whole listing with an error.
  if (status == REGDB_E_KEYMISSING) return "";
  ThrowIfFailed(status);
  return TaskText(value);
}

std::vector<std::string> ScopeSubKeys(ComRegScope scope, const std::string& key) {
  char** names = nullptr;
  size_t count = 0;
  ThrowIfFailed(ComRegEnumScopeKeys(scope, key.c_str(), &names, &count));
  std::vector<std::string> keys(names, names + count);
  CoTaskMemFree(names);
  return keys;
}

std::string ScopePath(ComRegScope scope) {
  char* path = nullptr;
  ThrowIfFailed(ComRegGetScopePath(scope, &path));
  return TaskText(path);
}

std::vector<Registration> Registrations(ComRegScope scope) {
  // Clears error information left by earlier calls, so a failure below reports its own cause.
  SetErrorInfo(0, nullptr);
  std::vector<Registration> found;
  for (const std::string& clsid : ScopeSubKeys(scope, "CLSID")) {
    const std::string key = "CLSID\\" + clsid;
    Registration r{clsid, ScopeValue(scope, key, nullptr),
                   ScopeValue(scope, key + "\\ProgID", nullptr),
                   ScopeValue(scope, key + "\\InprocServer32", nullptr)};
    // A class without a server value is dropped here, so in ListText such a user entry does not
    // mark a system class as hidden.
    if (!r.server.empty()) found.push_back(std::move(r));
  }
  return found;
}

bool ServesModule(const std::string& server, const std::string& module) {
  // Only `server` is resolved: a `module` passed through an unresolved link could miss its own
  // registration.
  return server == module || Resolved(server) == module;
}

std::string ListText() {
  // Read once for both passes: printed in the user's, searched for hidden classes in the system's.
  const std::vector<Registration> user = Registrations(COM_REG_USER);
  std::string out;
  for (const ComRegScope scope : {COM_REG_USER, COM_REG_SYSTEM}) {
    const std::string path = ScopePath(scope);
    // Compares resolved paths, so a link to the user's file counts as the same file. Without this,
    // its classes would be listed twice, the second time as hidden by themselves.
    const bool same_file =
        scope == COM_REG_SYSTEM && Resolved(path) == Resolved(ScopePath(COM_REG_USER));
    out += std::string(ScopeName(scope)) + " registry " + path + ":\n";
    if (same_file) {
      out += "  (the same file as the user's)\n";
      continue;
    }
    const std::vector<Registration> classes = scope == COM_REG_USER ? user : Registrations(scope);
    if (classes.empty()) out += "  (nothing registered)\n";
    for (const Registration& r : classes) {
      out += "  " + (r.prog_id.empty() ? r.name : r.prog_id) + " " + r.clsid + " " + r.server;
      // Matched by CLSID alone: a shared ProgID under different CLSIDs gets no note.
      const bool hidden = scope == COM_REG_SYSTEM &&
                          std::any_of(user.begin(), user.end(),
                                      [&](const Registration& u) { return u.clsid == r.clsid; });
      out += hidden ? " (hidden by the user's registration)\n" : "\n";
    }
  }
  return out;
}

void CheckWritable() {
  // Stale error information must not explain a failure of the next call.
  SetErrorInfo(0, nullptr);
  ThrowIfFailed(ComRegApply(nullptr, 0));
}

}  // namespace vantry::tools
