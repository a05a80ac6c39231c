// ComRegGetInstalledServer: where the server modules installed with this runtime lie, found from
// the runtime's own file, so every client's "register it with" hint names the real module.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/com/boundary.h"
#include "vantry/com_api.h"
#include "vantry/com_registry.h"

extern "C" {

HRESULT ComRegGetInstalledServer(const char* file_name, char** path) {
  using namespace vantry::com;
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  if (file_name == nullptr || *file_name == '\0' || std::strchr(file_name, '/') != nullptr) {
    return E_INVALIDARG;
  }
  return Guard([&] {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&ComRegGetInstalledServer), &self) == 0 ||
        self.dli_fname == nullptr) {
      return CO_E_DLLNOTFOUND;
    }
    std::string library = self.dli_fname;
    const std::size_t slash = library.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : library.substr(0, slash);
    const std::string candidate = folder + "/" VANTRY_RUNTIME_TO_SERVERS "/" + file_name;
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(candidate.c_str(), nullptr),
                                                        &::free);
    if (!real) return CO_E_DLLNOTFOUND;
    const std::size_t size = std::strlen(real.get()) + 1;
    *path = static_cast<char*>(CoTaskMemAlloc(size));
    if (*path == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*path, real.get(), size);
    return S_OK;
  });
}

}  // extern "C"
