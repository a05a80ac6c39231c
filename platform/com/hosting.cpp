// The hosting helper for in-process servers: registration of a module's classes and type library,
// the generic class factory, the per-module counts and the module's own type library. Part of
// platform/com. Counts are atomic; the type library caches are guarded by mutexes.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/com/boundary.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid_text.h"
#include "platform/com/registry_store.h"
#include "platform/com/typelib_api.h"
#include "vantry/com_api.h"
#include "vantry/com_hosting.h"

namespace vantry::com {

namespace {

std::atomic_ref<ULONG> Count(ULONG& field) { return std::atomic_ref<ULONG>(field); }
ULONG Read(const ULONG& field) { return std::atomic_ref<ULONG>(const_cast<ULONG&>(field)).load(); }

// The absolute path of the module file that holds `address`.
std::string ModulePath(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) Fail(E_UNEXPECTED);
  std::unique_ptr<char, decltype(&::free)> real(::realpath(info.dli_fname, nullptr), &::free);
  if (real == nullptr) Fail(E_UNEXPECTED);
  return real.get();
}

// Whether a registered file name (a server's or a type library's) names the module file `path`.
bool NamesModule(const std::optional<std::string>& registered, const std::string& path) {
  if (!registered) return false;
  if (*registered == path) return true;
  std::unique_ptr<char, decltype(&::free)> real(::realpath(registered->c_str(), nullptr), &::free);
  return real != nullptr && path == real.get();
}

const ComClassInfo* FindClass(const ComModule& module, const CLSID& clsid) {
  for (UINT i = 0; i < module.class_count; ++i) {
    if (SameGuid(*module.classes[i].clsid, clsid)) return &module.classes[i];
  }
  return nullptr;
}

class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  ClassFactory(ComModule& module, const ComClassInfo& info) : module_(module), info_(info) {
    ComModuleAddObject(&module_);
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return info_.create(riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      Count(module_.locks).fetch_add(1);
      return S_OK;
    }
    // An unmatched unlock must not wrap the count around and pin the module forever.
    ULONG current = Read(module_.locks);
    while (current > 0 && !Count(module_.locks).compare_exchange_weak(current, current - 1)) {
    }
    return current > 0 ? S_OK : E_UNEXPECTED;
  }

 private:
  friend class ComObject<ClassFactory, IClassFactory>;
  ~ClassFactory() { ComModuleReleaseObject(&module_); }

  ComModule& module_;
  const ComClassInfo& info_;
};

// The registry keys of each class of `module`, found at `path`.
void AddClassKeys(const ComModule& module, const std::string& path, const std::string& libid,
                  const std::string& version, RegistryData& data) {
  for (UINT i = 0; i < module.class_count; ++i) {
    const ComClassInfo& c = module.classes[i];
    const std::string key = "CLSID\\" + GuidToString(*c.clsid);
    // Another module's registration of this class is replaced whole.
    data.DeleteTree(key);
    data.SetValue(key, "", c.name != nullptr ? c.name : "");
    data.SetValue(key + "\\InprocServer32", "", path);
    data.SetValue(key + "\\InprocServer32", "ThreadingModel",
                  c.threading_model != nullptr ? c.threading_model : "Apartment");
    if (!libid.empty()) {
      data.SetValue(key + "\\TypeLib", "", libid);
      data.SetValue(key + "\\Version", "", version);
    }
    if (c.prog_id != nullptr && RegistryData::ValidKey(c.prog_id)) {
      data.SetValue(key + "\\ProgID", "", c.prog_id);
      data.DeleteTree(c.prog_id);
      data.SetValue(c.prog_id, "", c.name != nullptr ? c.name : "");
      data.SetValue(std::string(c.prog_id) + "\\CLSID", "", GuidToString(*c.clsid));
    }
  }
}

// The type libraries of module files, read once per process.
class TypeLibCache {
 public:
  Ref<ITypeLib> Get(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = libraries_.find(path);
    if (it == libraries_.end()) it = libraries_.emplace(path, LoadTypeLibFile(path)).first;
    it->second->AddRef();
    return Ref<ITypeLib>(it->second.get());
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Ref<ITypeLib>> libraries_;
};

TypeLibCache& TypeLibs() {
  static TypeLibCache cache;
  return cache;
}

// The type library of each loaded module, found from its ComModule's address once: resolving the
// module's path takes a system call per path component, too slow for every dispatch. An entry is
// trusted while the same loaded object (by its name and load address) holds that address, so a
// module loaded where an unloaded one was is looked up afresh.
class ModuleTypeLibs {
 public:
  Ref<ITypeLib> Get(const ComModule* module) {
    dl_find_object found{};
    if (::_dl_find_object(const_cast<ComModule*>(module), &found) != 0) Fail(E_UNEXPECTED);
    const char* name = found.dlfo_link_map->l_name;
    {
      std::shared_lock lock(mutex_);
      auto it = modules_.find(module);
      if (it != modules_.end() && it->second.start == found.dlfo_map_start &&
          it->second.name == name) {
        return Shared(it->second.lib);
      }
    }
    Ref<ITypeLib> lib = TypeLibs().Get(ModulePath(module));
    std::lock_guard lock(mutex_);
    Entry& entry = modules_[module];
    entry = {found.dlfo_map_start, name, std::move(lib)};
    return Shared(entry.lib);
  }

 private:
  struct Entry {
    void* start = nullptr;
    std::string name;
    Ref<ITypeLib> lib;
  };

  static Ref<ITypeLib> Shared(const Ref<ITypeLib>& lib) {
    lib->AddRef();
    return Ref<ITypeLib>(lib.get());
  }

  std::shared_mutex mutex_;
  std::map<const ComModule*, Entry> modules_;
};

ModuleTypeLibs& ModuleLibs() {
  static ModuleTypeLibs cache;
  return cache;
}

}  // namespace

}  // namespace vantry::com

extern "C" {

HRESULT ComRegisterServer(const ComModule* module) {
  using namespace vantry::com;
  if (module == nullptr || (module->class_count > 0 && module->classes == nullptr)) {
    return E_INVALIDARG;
  }
  return Guard([&] {
    const std::string path = ModulePath(module);
    Ref<ITypeLib> lib;
    std::string libid;
    std::string version;
    if (module->has_type_library) {
      try {
        lib.reset(LoadTypeLibFile(path));
      } catch (const ComError&) {
        return SELFREG_E_TYPELIB;
      }
      TLIBATTR* raw = nullptr;
      if (FAILED(lib->GetLibAttr(&raw))) return SELFREG_E_TYPELIB;
      const HeldLibAttr attr(lib.get(), raw);
      libid = GuidToString(attr->guid);
      version = VersionText(attr->wMajorVerNum, attr->wMinorVerNum);
    }
    try {
      UpdateRegistry([&](RegistryData& data) {
        if (lib) AddTypeLibKeys(lib.get(), path, "", data);
        AddClassKeys(*module, path, libid, version, data);
      });
    } catch (const ComError&) {
      return SELFREG_E_CLASS;
    }
    return S_OK;
  });
}

HRESULT ComUnregisterServer(const ComModule* module) {
  using namespace vantry::com;
  if (module == nullptr || (module->class_count > 0 && module->classes == nullptr)) {
    return E_INVALIDARG;
  }
  return Guard([&] {
    const std::string path = ModulePath(module);
    Ref<ITypeLib> lib;
    if (module->has_type_library) {
      try {
        lib.reset(LoadTypeLibFile(path));
      } catch (const ComError&) {
        return SELFREG_E_TYPELIB;
      }
    }
    std::optional<TLIBATTR> lib_attr;
    if (lib) {
      TLIBATTR* raw = nullptr;
      if (FAILED(lib->GetLibAttr(&raw))) return SELFREG_E_TYPELIB;
      const HeldLibAttr attr(lib.get(), raw);
      lib_attr = *attr.get();
    }
    // Only what points at this module's file goes: another module registered under the same
    // identifiers keeps serving.
    UpdateRegistry([&](RegistryData& data) {
      if (lib_attr && NamesModule(data.GetValue(TypeLibPathKey(*lib_attr), ""), path)) {
        RemoveTypeLibKeys(lib_attr->guid, lib_attr->wMajorVerNum, lib_attr->wMinorVerNum, data);
      }
      for (UINT i = 0; i < module->class_count; ++i) {
        const ComClassInfo& c = module->classes[i];
        const std::string key = "CLSID\\" + GuidToString(*c.clsid);
        if (!NamesModule(data.GetValue(key + "\\InprocServer32", ""), path)) continue;
        data.DeleteTree(key);
        if (c.prog_id != nullptr && RegistryData::ValidKey(c.prog_id)) data.DeleteTree(c.prog_id);
      }
    });
    return S_OK;
  });
}

HRESULT ComGetClassObject(ComModule* module, REFCLSID clsid, REFIID riid, PVOID* ppv) {
  using namespace vantry::com;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (module == nullptr) return E_INVALIDARG;
  const ComClassInfo* info = FindClass(*module, clsid);
  if (info == nullptr || info->create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return Guard([&] {
    const Ref<ClassFactory> factory(new ClassFactory(*module, *info));
    return factory->QueryInterface(riid, ppv);
  });
}

HRESULT ComCanUnloadNow(const ComModule* module) {
  using namespace vantry::com;
  if (module == nullptr) return E_INVALIDARG;
  return Read(module->objects) == 0 && Read(module->locks) == 0 ? S_OK : S_FALSE;
}

ULONG ComModuleAddObject(ComModule* module) {
  return vantry::com::Count(module->objects).fetch_add(1) + 1;
}

ULONG ComModuleReleaseObject(ComModule* module) {
  return vantry::com::Count(module->objects).fetch_sub(1) - 1;
}

HRESULT ComModuleGetTypeInfo(const ComModule* module, REFGUID guid, ITypeInfo** type_info) {
  using namespace vantry::com;
  if (type_info == nullptr) return E_POINTER;
  *type_info = nullptr;
  if (module == nullptr) return E_INVALIDARG;
  if (!module->has_type_library) return TYPE_E_CANTLOADLIBRARY;
  return Guard([&] {
    const Ref<ITypeLib> lib = ModuleLibs().Get(module);
    return lib->GetTypeInfoOfGuid(guid, type_info);
  });
}

}  // extern "C"
