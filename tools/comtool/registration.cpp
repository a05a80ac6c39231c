// Loading a server module and calling its self-registration entry points.
#include "tools/comtool/registration.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "tools/common/com_client.h"

namespace vantry::tools {
namespace {

// Turns a module's name into an absolute path and runs one exported entry point of a module.
// ModulePath needs the file to exist, MissingModulePath answers for one that is gone, and
// CallRegistrationEntry keeps the module loaded just for its single call.
struct ModuleCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

}  // namespace

std::string ModulePath(const std::string& module) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(module.c_str(), nullptr), &free);
  if (!resolved) throw ComError(CO_E_DLLNOTFOUND, module, "no such module file");
  return resolved.get();
}

std::string MissingModulePath(const std::string& module) {
  struct stat info {};
  // lstat does not follow links, so a dangling link counts as present and gives "".
  if (::lstat(module.c_str(), &info) == 0 || errno != ENOENT) return "";
  std::error_code error;
  // Needs no existing file, unlike realpath: in /w, "a/../b.so" becomes "/w/b.so".
  const std::filesystem::path absolute = std::filesystem::absolute(module, error);
  return error ? "" : absolute.lexically_normal().string();
}

void CallRegistrationEntry(const std::string& path, const char* entry_point) {
  std::unique_ptr<void, ModuleCloser> handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) throw ComError(CO_E_DLLNOTFOUND, path, dlerror());
  using Entry = HRESULT (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle.get(), entry_point));
  if (entry == nullptr) {
    throw ComError(CO_E_ERRORINDLL, path, std::string("the module has no ") + entry_point);
  }
  // The handle closes the module only after the status is checked, also on a throw.
  ThrowIfFailed(entry());
}

}  // namespace vantry::tools
