// Self-registration of an in-process server on Windows: where its keys go and what they are.
// Part of platform/com's Windows backend (hosting_windows.cpp calls it).
//
// The keys go machine-wide (HKLM\Software\Classes, what HKCR shows every user) when the calling
// process runs elevated, as an installer for all users does, and otherwise per user
// (HKCU\Software\Classes, which HKCR shows that user ahead of the machine's): a plain user can
// still register, as per-user installers do. The type library goes the same way (RegisterTypeLib
// or RegisterTypeLibForUser). A 32-bit module in 64-bit Windows writes the 32-bit view
// (WOW6432Node), as its 32-bit clients read it.
#pragma once

#include <string>

#include "vantry/com_hosting.h"

namespace vantry::com::windows {

enum class RegistryScope { kMachine, kUser };

// The scope this process registers in: kMachine when it runs elevated, else kUser.
RegistryScope CallerScope();

// What registration writes to: the classes root of one scope (keys are given below it) and that
// scope's type library calls. Registration makes every change through it, so a wrapper sees
// (and may refuse) each one.
class ClassesRegistry {
 public:
  // Sets a text value (name "" for the key's default value), creating the key. False on failure.
  virtual bool SetValue(const std::wstring& key, const std::wstring& name,
                        const std::wstring& data) = 0;
  // A text value (name "" for the default value); "" when the key or the value is missing.
  virtual std::wstring GetValue(const std::wstring& key, const std::wstring& name) = 0;
  // Removes a key and everything below it; true also when it was not there.
  virtual bool DeleteTree(const std::wstring& key) = 0;
  // RegisterTypeLib or RegisterTypeLibForUser of `library` for the file `path`.
  virtual HRESULT RegisterLibrary(ITypeLib* library, const std::wstring& path) = 0;
  // A text value in the other architecture's registry view of the same classes root (the
  // 32-bit view for a 64-bit process, the 64-bit one for a 32-bit process; the one view on
  // 32-bit Windows); "" when the key or the value is missing.
  virtual std::wstring GetValueInOtherView(const std::wstring& key, const std::wstring& name) = 0;
  // UnRegisterTypeLib or UnRegisterTypeLibForUser of `library`, whose attributes are `attr`.
  // While the library stays registered for the other architecture, the other view's Interface
  // keys of its interfaces stay (or are put back where the system's call removed them).
  virtual HRESULT UnregisterLibrary(ITypeLib* library, const TLIBATTR& attr) = 0;
  // The file the library `attr` describes is registered for, in this process's view (win32 or
  // win64) of the classes clients see; "" when it is not registered.
  virtual std::wstring LibraryPath(const TLIBATTR& attr) = 0;

 protected:
  ~ClassesRegistry() = default;
};

// The real registry of one scope: HKLM\Software\Classes or HKCU\Software\Classes, opened (and
// created when missing) for writing by the constructor; every call fails when that failed.
class ScopedClassesRegistry final : public ClassesRegistry {
 public:
  explicit ScopedClassesRegistry(RegistryScope scope);
  ScopedClassesRegistry(const ScopedClassesRegistry&) = delete;
  ScopedClassesRegistry& operator=(const ScopedClassesRegistry&) = delete;
  ~ScopedClassesRegistry();

  bool IsOpen() const { return root_ != nullptr; }
  bool SetValue(const std::wstring& key, const std::wstring& name,
                const std::wstring& data) override;
  std::wstring GetValue(const std::wstring& key, const std::wstring& name) override;
  bool DeleteTree(const std::wstring& key) override;
  HRESULT RegisterLibrary(ITypeLib* library, const std::wstring& path) override;
  std::wstring GetValueInOtherView(const std::wstring& key, const std::wstring& name) override;
  HRESULT UnregisterLibrary(ITypeLib* library, const TLIBATTR& attr) override;
  std::wstring LibraryPath(const TLIBATTR& attr) override;

 private:
  HKEY Top() const;  // HKLM or HKCU

  RegistryScope scope_;
  HKEY root_ = nullptr;
};

// Writes, for each class of `module`, CLSID\{clsid} = name with \InprocServer32 = `path` and
// ThreadingModel, \ProgID, \TypeLib and \Version (of `library`), and ProgID = name with \CLSID,
// replacing whatever another file registered under the same names; then registers `library`
// (may be null) for `path`. On a failure removes what it wrote, so no class is left half
// registered: SELFREG_E_CLASS for the keys, SELFREG_E_TYPELIB for the library.
HRESULT Register(const ComModule& module, const std::wstring& path, ITypeLib* library,
                 ClassesRegistry& registry);
// The same in the registry of CallerScope().
HRESULT Register(const ComModule& module, const std::wstring& path, ITypeLib* library);

// Removes what registering the file `path` wrote and nothing another file registered: a class's
// keys when its InprocServer32 names `path`, the library's registration when it is for `path`
// (the same file however spelt: its identity, volume serial number and file index, is compared;
// full paths without regard to case when either cannot be opened). Another file's registration
// under the same names stays, so uninstalling one copy never breaks the one that serves. The
// ProgID, which both architectures' views share, stays while the other view still has a server
// of its class (Register's undoing of a failure keeps it so too) or when it names another class,
// and the library's Interface keys stay in the other view while the library is registered
// there. S_OK also when nothing named `path`.
HRESULT Unregister(const ComModule& module, const std::wstring& path, ITypeLib* library,
                   ClassesRegistry& registry);
// The same in the registry of CallerScope().
HRESULT Unregister(const ComModule& module, const std::wstring& path, ITypeLib* library);

}  // namespace vantry::com::windows
