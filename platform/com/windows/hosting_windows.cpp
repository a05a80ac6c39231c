// The hosting helper over the platform's own runtime (ole32, oleaut32): the class factory, the
// module's counts, its type library (loaded from the module file by LoadTypeLibEx), error
// information by CreateErrorInfo/SetErrorInfo, and registration in the registry. Every module
// links its own copy, so the module handle below is that module's.
#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "platform/com/windows/registration.h"
#include "vantry/com_hosting.h"
#include "vantry/com_module_entry.h"

namespace {

// Set on process attach and read by everything that needs the module's file. While it is null,
// loading the type library and changing the registration both return E_UNEXPECTED.
HINSTANCE g_instance = nullptr;
// Guards the first load of `g_type_library`. After that the pointer stays the same until the
// module is unloaded, so it is read without the lock.
std::mutex g_type_library_lock;
ITypeLib* g_type_library = nullptr;  // the module's own, loaded on first use

// The counts in ComModule are plain ULONG fields, so every access in this backend goes through an
// atomic_ref made here; a direct read or write beside it would be a data race.
std::atomic_ref<ULONG> Count(ULONG& count) { return std::atomic_ref<ULONG>(count); }

// Creates objects of one class entry. Each factory counts as an object of the module from
// constructor to destructor, so ComCanUnloadNow answers S_FALSE while a client still holds one.
// The private destructor leaves Release as the way to destroy it.
class ClassFactory final : public IClassFactory {
 public:
  ClassFactory(ComModule* module, const ComClassInfo* info) : module_(module), info_(info) {
    ComModuleAddObject(module_);
  }
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (ppv == nullptr) return E_POINTER;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    // The count is kept in a local because `references_` no longer exists after `delete this`.
    const ULONG remaining = --references_;
    if (remaining == 0) delete this;
    return remaining;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                           void** ppv) noexcept override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Aggregation is not supported, so any outer object is refused before the class's own `create`
    // runs.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return info_->create(riid, ppv);
  }

  // Locks are counted apart from objects, and either count keeps the module loaded.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    std::atomic_ref<ULONG> locks = Count(module_->locks);
    if (lock) {
      ++locks;
      return S_OK;
    }
    // Unlocking uses compare-and-swap so that the count cannot fall below zero: 0 - 1 would wrap
    // to 4294967295 and the module would never report that it can unload. When another thread
    // changes the count first, the failed exchange reloads `current` and the zero check runs
    // again.
    ULONG current = locks.load();
    do {
      if (current == 0) return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(current, current - 1));
    return S_OK;
  }

 private:
  ~ClassFactory() { ComModuleReleaseObject(module_); }

  ComModule* module_;
  const ComClassInfo* info_;
  // Starts at 1, the reference held by whoever created the factory; ComGetClassObject gives it
  // back.
  std::atomic<ULONG> references_{1};
};

// The module file's full path, or "" when it is unknown.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        GetModuleFileNameW(g_instance, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // GetModuleFileNameW returns the buffer size when it had to cut the path, and a smaller length
    // when the path fitted. With 260 characters, a result of 259 is complete, while 260 means
    // another try with 520.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

HRESULT LoadOwnTypeLibrary(ITypeLib** library) {
  *library = nullptr;
  if (g_instance == nullptr) return E_UNEXPECTED;
  const std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  // REGKIND_NONE loads the library without registering it; registration happens only through
  // ChangeRegistration.
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

// Runs `change` (Register or Unregister) for `module` with this module's full path and, when
// it has one, its own type library.
template <class Change>
HRESULT ChangeRegistration(const ComModule* module, Change change) {
  if (g_instance == nullptr) return E_UNEXPECTED;
  const std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  ITypeLib* library = nullptr;
  // A module that declares a type library but cannot load it fails here, before `change` has
  // touched any key.
  if (module->has_type_library && FAILED(LoadOwnTypeLibrary(&library))) return SELFREG_E_TYPELIB;
  const HRESULT status = change(*module, path, library);
  if (library != nullptr) library->Release();
  return status;
}

}  // namespace

BOOL ComDllMain(ComModule* /*module*/, HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded by FreeLibrary (not the process ending): oleaut32 is still there to release to.
    if (g_type_library != nullptr) g_type_library->Release();
    // Cleared along with the release, so no stale pointer is left behind.
    g_type_library = nullptr;
  }
  return TRUE;
}

ULONG ComModuleAddObject(ComModule* module) { return ++Count(module->objects); }

ULONG ComModuleReleaseObject(ComModule* module) { return --Count(module->objects); }

HRESULT ComCanUnloadNow(const ComModule* module) {
  // atomic_ref<ULONG> needs a non-const reference, hence the casts; the counts are only loaded,
  // not changed.
  ULONG& objects = const_cast<ULONG&>(module->objects);
  ULONG& locks = const_cast<ULONG&>(module->locks);
  return Count(objects).load() == 0 && Count(locks).load() == 0 ? S_OK : S_FALSE;
}

// Looks the class up by a linear search of the module's table and hands out a new factory for each
// call.
HRESULT ComGetClassObject(ComModule* module, REFCLSID clsid, REFIID riid, PVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (UINT i = 0; i < module->class_count; ++i) {
    if (!IsEqualGUID(clsid, *module->classes[i].clsid)) continue;
    auto* factory = new (std::nothrow) ClassFactory(module, &module->classes[i]);
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT status = factory->QueryInterface(riid, ppv);
    // Drops the creator's reference. After a successful QueryInterface the count goes 2 to 1 and
    // the caller owns the factory; after a failed one it goes 1 to 0, which deletes the factory
    // and takes back its object count.
    factory->Release();
    return status;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The type description of `guid`; for a dual interface its vtable half, which ITypeInfo::Invoke
// calls through (the dispatch half would send Invoke back to the object).
HRESULT ComModuleGetTypeInfo(const ComModule* module, REFGUID guid, ITypeInfo** type_info) {
  if (type_info == nullptr) return E_POINTER;
  *type_info = nullptr;
  if (!module->has_type_library) return TYPE_E_CANTLOADLIBRARY;
  {
    const std::lock_guard<std::mutex> hold(g_type_library_lock);
    if (g_type_library == nullptr) {
      // Loaded while the lock is held, so two threads asking first do not each load a library and
      // lose one reference. The reference is kept for later calls and released in ComDllMain.
      const HRESULT status = LoadOwnTypeLibrary(&g_type_library);
      if (FAILED(status)) return status;
    }
  }
  ITypeInfo* found = nullptr;
  HRESULT status = g_type_library->GetTypeInfoOfGuid(guid, &found);
  if (FAILED(status)) return status;
  TYPEATTR* attr = nullptr;
  status = found->GetTypeAttr(&attr);
  if (FAILED(status)) {
    found->Release();
    return status;
  }
  // Worked out before ReleaseTypeAttr, since `attr` may not be read after it.
  const bool dual_dispatch =
      attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
  found->ReleaseTypeAttr(attr);
  if (dual_dispatch) {
    HREFTYPE vtable_half = 0;
    ITypeInfo* vtable_info = nullptr;
    // For a dual interface, index -1 asks for the reference to its other half, here the vtable
    // description. That replaces `found`, whose own reference is released whether or not the
    // lookup worked.
    status = found->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_half);
    if (SUCCEEDED(status)) status = found->GetRefTypeInfo(vtable_half, &vtable_info);
    found->Release();
    if (FAILED(status)) return status;
    found = vtable_info;
  }
  *type_info = found;
  return S_OK;
}

// Makes the given texts the calling thread's current COM error; null texts are stored as empty
// ones.
HRESULT ComSetErrorInfo(REFGUID iid, LPCOLESTR source, LPCOLESTR description, LPCOLESTR help_file,
                        DWORD help_context) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) {
    // On failure the thread's error is cleared, so a caller does not read an older error as if it
    // belonged to this one.
    SetErrorInfo(0, nullptr);
    return E_OUTOFMEMORY;
  }
  create->SetGUID(iid);
  create->SetSource(const_cast<LPOLESTR>(source != nullptr ? source : L""));
  create->SetDescription(const_cast<LPOLESTR>(description != nullptr ? description : L""));
  create->SetHelpFile(const_cast<LPOLESTR>(help_file != nullptr ? help_file : L""));
  create->SetHelpContext(help_context);
  IErrorInfo* info = nullptr;
  const HRESULT status = create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  create->Release();
  SetErrorInfo(0, SUCCEEDED(status) ? info : nullptr);
  // SetErrorInfo holds its own reference, so the one from QueryInterface is released here.
  if (info != nullptr) info->Release();
  return SUCCEEDED(status) ? S_OK : E_OUTOFMEMORY;
}

HRESULT ComRegisterServer(const ComModule* module) {
  return ChangeRegistration(module,
                            [](const ComModule& m, const std::wstring& path, ITypeLib* library) {
                              return vantry::com::windows::Register(m, path, library);
                            });
}

HRESULT ComUnregisterServer(const ComModule* module) {
  return ChangeRegistration(module,
                            [](const ComModule& m, const std::wstring& path, ITypeLib* library) {
                              return vantry::com::windows::Unregister(m, path, library);
                            });
}
