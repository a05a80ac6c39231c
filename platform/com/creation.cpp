// Object creation: ProgID and CLSID lookup in the registry, the process's table of loaded modules
// (dlopen'ed once, kept while their DllCanUnloadNow says S_FALSE and for a delay after it first
// says S_OK), CoGetClassObject and CoCreateInstance. Part of platform/com. One recursive mutex
// guards the table and is held while a module hands out a factory, so CoFreeUnusedLibraries
// cannot unload a module in between.
#include <dlfcn.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid_text.h"
#include "platform/com/idle_time.h"
#include "platform/com/registry_store.h"
#include "vantry/com_api.h"

namespace vantry::com {

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, PVOID*);
using CanUnloadNowFunction = HRESULT (*)();

struct LoadedModule {
  void* handle = nullptr;
  GetClassObjectFunction get_class_object = nullptr;
  CanUnloadNowFunction can_unload_now = nullptr;
  IdleTime idle;
};

class ModuleTable {
 public:
  // The module at `path`, loading it on first use; about to be used, so no candidate for
  // unloading.
  LoadedModule& Get(const std::string& path) {
    auto it = modules_.find(path);
    if (it != modules_.end()) {
      it->second.idle.Reset();
      return it->second;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* cause = ::dlerror();
      RegistryFailure(CO_E_DLLNOTFOUND, ReadPlaces(),
                      "the module " + path +
                          " cannot be loaded: " + (cause != nullptr ? cause : "no reason given"));
    }
    LoadedModule module;
    module.handle = handle;
    module.get_class_object =
        reinterpret_cast<GetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
    module.can_unload_now =
        reinterpret_cast<CanUnloadNowFunction>(::dlsym(handle, "DllCanUnloadNow"));
    if (module.get_class_object == nullptr) {
      ::dlclose(handle);
      RegistryFailure(CO_E_ERRORINDLL, ReadPlaces(),
                      "the module " + path + " has no DllGetClassObject");
    }
    return modules_.emplace(path, module).first->second;
  }

  // Unloads the modules that have said they may be unloaded for at least `delay`.
  void FreeUnused(std::chrono::milliseconds delay) {
    const IdleTime::Clock::time_point now = IdleTime::Clock::now();
    for (auto it = modules_.begin(); it != modules_.end();) {
      // A module that cannot say it is idle is kept for the life of the process. One that says
      // so may still be running its code on a thread that has just let it go (the end of its
      // last Release): the delay gives that thread time to leave before the code is unmapped.
      LoadedModule& module = it->second;
      if (module.can_unload_now != nullptr &&
          module.idle.Expired(module.can_unload_now() == S_OK, now, delay)) {
        ::dlclose(it->second.handle);
        it = modules_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::recursive_mutex& mutex() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
  std::map<std::string, LoadedModule> modules_;
};

ModuleTable& Modules() {
  // Never destroyed: modules may still be in use while the process exits.
  static ModuleTable* table = new ModuleTable();
  return *table;
}

// The module path registered for `clsid`, made absolute so one file is loaded once.
std::string ServerPath(const CLSID& clsid) {
  const std::string key = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
  const std::optional<std::string> path = LookUp(key, "");
  if (!path || path->empty()) {
    RegistryFailure(REGDB_E_CLASSNOTREG, ReadPlaces(), "has no module for " + key);
  }
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path->c_str(), nullptr), &::free);
  if (real == nullptr) {
    RegistryFailure(CO_E_DLLNOTFOUND, ReadPlaces(),
                    "names the module " + *path + " for " + key +
                        ", and there is no such file (a module deleted since it was registered: "
                        "remove its registration with comtool unregister " +
                        *path + ", or register the module that is there now)");
  }
  return real.get();
}

}  // namespace

}  // namespace vantry::com

extern "C" {

HRESULT CoInitialize(PVOID reserved) { return reserved == nullptr ? S_OK : E_INVALIDARG; }

void CoUninitialize(void) {}

HRESULT CLSIDFromProgID(LPCOLESTR prog_id, LPCLSID clsid) {
  using namespace vantry::com;
  if (prog_id == nullptr || clsid == nullptr) return E_INVALIDARG;
  return Guard([&] {
    const std::string name = WideToUtf8(prog_id);
    // A programmatic identifier is one key name, never a path into other keys.
    if (!RegistryData::ValidKey(name) || name.find('\\') != std::string::npos) {
      return CO_E_CLASSSTRING;
    }
    const std::optional<std::string> text = LookUp(name + "\\CLSID", "");
    const std::optional<GUID> parsed = text ? ParseGuid(*text) : std::nullopt;
    if (!parsed) {
      RegistryFailure(
          CO_E_CLASSSTRING, ReadPlaces(),
          text ? "holds no class identifier for " + name + "\\CLSID" : name + " is not registered");
    }
    *clsid = *parsed;
    return S_OK;
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* prog_id) {
  using namespace vantry::com;
  if (prog_id == nullptr) return E_INVALIDARG;
  *prog_id = nullptr;
  return Guard([&] {
    const std::optional<std::string> name =
        LookUp("CLSID\\" + GuidToString(clsid) + "\\ProgID", "");
    if (!name) return REGDB_E_CLASSNOTREG;
    const UniqueBstr wide(NewBstrFromUtf8(*name));
    const UINT length = SysStringLen(wide.get());
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::char_traits<char16_t>::copy(copy, wide.get(), length);
    copy[length] = 0;
    *prog_id = copy;
    return S_OK;
  });
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, PVOID server_info, REFIID riid,
                         PVOID* ppv) {
  using namespace vantry::com;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if ((context & CLSCTX_INPROC_SERVER) == 0 || server_info != nullptr) return E_INVALIDARG;
  return Guard([&] {
    const std::string path = ServerPath(clsid);
    ModuleTable& modules = Modules();
    std::lock_guard lock(modules.mutex());
    return modules.Get(path).get_class_object(clsid, riid, ppv);
  });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, PVOID* ppv) {
  using namespace vantry::com;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* raw = nullptr;
  const HRESULT got =
      CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<PVOID*>(&raw));
  if (FAILED(got)) return got;
  const Ref<IClassFactory> factory(raw);
  return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibrariesEx(DWORD delay_ms, DWORD reserved) {
  if (reserved != 0) return;
  vantry::com::ModuleTable& modules = vantry::com::Modules();
  std::lock_guard lock(modules.mutex());
  modules.FreeUnused(vantry::com::UnloadDelay(delay_ms));
}

void CoFreeUnusedLibraries(void) { CoFreeUnusedLibrariesEx(INFINITE, 0); }

}  // extern "C"
