// Registry keys of self-registration (see registration.h).
#include "platform/com/windows/registration.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

// oleaut32 exports these (Windows Vista and later); mingw-w64's headers do not declare them.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path,
                                                 OLECHAR* help_dir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                                   SYSKIND syskind);

namespace vantry::com::windows {
namespace {

// A failure to open or query the token counts as not elevated, which makes CallerScope choose the
// per-user keys.
bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

// The braced text form of a GUID is 38 characters plus the terminator, so 40 is enough.
std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Widens byte by byte without a code page, so names, ProgIDs and threading models have to be plain
// ASCII. A null pointer gives an empty text.
std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; text != nullptr && *text != '\0'; ++text) wide += static_cast<wchar_t>(*text);
  return wide;
}

// A REG_SZ value below `root`; "" when it is missing or of another type.
std::wstring ReadText(HKEY root, const std::wstring& key, const std::wstring& name) {
  DWORD size = 0;
  // The registry functions take a null name for a key's default value.
  const wchar_t* value_name = name.empty() ? nullptr : name.c_str();
  if (RegGetValueW(root, key.c_str(), value_name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return {};
  }
  // The first call returned the size in bytes, terminator included. If the value grows before the
  // second call, that call fails and the result is "".
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), value_name, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  // Cuts the text at its first terminator; otherwise the stored null would stay inside the string
  // and make path comparisons fail.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

// Lower-case hexadecimal without leading zeros, built from the last digit forward: 1033 gives 9,
// then 0, then 4, so "409". The do-while makes 0 come out as "0" rather than as an empty text.
std::wstring Hex(unsigned long number) {
  std::wstring text;
  do {
    text.insert(text.begin(), L"0123456789abcdef"[number % 16]);
    number /= 16;
  } while (number != 0);
  return text;
}

// The other architecture's registry view: the 32-bit one for a 64-bit process and the reverse
// (on 32-bit Windows the flag is ignored and the one view answers).
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// The key QueryPathOfRegTypeLib reads for the platform `platform` ("win32" or "win64"), without
// its fallbacks to other languages.
std::wstring LibraryKey(const TLIBATTR& attr, const wchar_t* platform) {
  return L"TypeLib\\" + GuidText(attr.guid) + L"\\" + Hex(attr.wMajorVerNum) + L"." +
         Hex(attr.wMinorVerNum) + L"\\" + Hex(attr.lcid) + L"\\" + platform;
}

// A registry key with its values (of any type) and everything below it.
struct KeyTree {
  struct Entry {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  std::wstring name;
  std::vector<Entry> values;
  std::vector<KeyTree> keys;
};

bool ReadTree(HKEY key, KeyTree& tree) {
  DWORD max_key = 0;
  DWORD max_name = 0;
  DWORD max_data = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &max_key, nullptr, nullptr,
                       &max_name, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<wchar_t> name(std::max(max_key, max_name) + 1);
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_size = max_data;
    KeyTree::Entry entry;
    entry.data.resize(max_data);
    const LONG status = RegEnumValueW(key, i, name.data(), &name_size, nullptr, &entry.type,
                                      entry.data.data(), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return false;
    entry.name.assign(name.data(), name_size);
    entry.data.resize(data_size);
    tree.values.push_back(std::move(entry));
  }
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    const LONG status =
        RegEnumKeyExW(key, i, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return false;
    KeyTree sub;
    sub.name.assign(name.data(), name_size);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key, sub.name.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    const bool ok = ReadTree(opened, sub);
    RegCloseKey(opened);
    if (!ok) return false;
    tree.keys.push_back(std::move(sub));
  }
  return true;
}

bool WriteTree(HKEY key, const KeyTree& tree) {
  bool ok = true;
  for (const KeyTree::Entry& entry : tree.values) {
    ok =
        RegSetValueExW(key, entry.name.empty() ? nullptr : entry.name.c_str(), 0, entry.type,
                       entry.data.data(), static_cast<DWORD>(entry.data.size())) == ERROR_SUCCESS &&
        ok;
  }
  for (const KeyTree& sub : tree.keys) {
    HKEY created = nullptr;
    if (RegCreateKeyExW(key, sub.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                        nullptr) != ERROR_SUCCESS) {
      ok = false;
      continue;
    }
    ok = WriteTree(created, sub) && ok;
    RegCloseKey(created);
  }
  return ok;
}

// The Interface keys a registration of `library` writes: one per interface it describes.
std::vector<std::wstring> InterfaceKeys(ITypeLib* library) {
  std::vector<std::wstring> keys;
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    TYPEKIND kind = TKIND_MAX;
    ITypeInfo* info = nullptr;
    if (FAILED(library->GetTypeInfoType(i, &kind)) ||
        (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) ||
        FAILED(library->GetTypeInfo(i, &info))) {
      continue;
    }
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      keys.push_back(L"Interface\\" + GuidText(attr->guid));
      info->ReleaseTypeAttr(attr);
    }
    info->Release();
  }
  return keys;
}

// One registry text to write; ClassValues lists them and Register passes them on to SetValue in
// order.
struct Value {
  std::wstring key;   // below the classes root
  std::wstring name;  // "" for the key's default value
  std::wstring data;
};

// Lists the values without writing anything. `library` may be null, which leaves out \TypeLib and
// \Version, and a class without a ProgID gets neither \ProgID nor the ProgID tree. Every key
// listed must lie below one of ClassKeys, or DeleteClasses would leave it behind.
std::vector<Value> ClassValues(const ComClassInfo& info, const std::wstring& path,
                               const TLIBATTR* library) {
  const std::wstring clsid = GuidText(*info.clsid);
  const std::wstring base = L"CLSID\\" + clsid;
  std::vector<Value> values = {
      {base, L"", Wide(info.name)},
      {base + L"\\InprocServer32", L"", path},
      {base + L"\\InprocServer32", L"ThreadingModel", Wide(info.threading_model)},
  };
  if (library != nullptr) {
    values.push_back({base + L"\\TypeLib", L"", GuidText(library->guid)});
    // The version is decimal here, unlike in the TypeLib key that LibraryPath builds: version 1.10
    // is "1.10" here and "1.a" there.
    values.push_back(
        {base + L"\\Version", L"",
         std::to_wstring(library->wMajorVerNum) + L"." + std::to_wstring(library->wMinorVerNum)});
  }
  if (info.prog_id != nullptr) {
    const std::wstring prog_id = Wide(info.prog_id);
    values.push_back({base + L"\\ProgID", L"", prog_id});
    values.push_back({prog_id, L"", Wide(info.name)});
    values.push_back({prog_id + L"\\CLSID", L"", clsid});
  }
  return values;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The volume serial number and file index of the file `path` names; false when it cannot be
// opened (missing, no access).
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const BOOL ok = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return ok != FALSE;
}

// Whether two spellings name the same file: its 8.3 name, another drive or a link reaching the
// same folder are the same file. When either cannot be opened, the full paths are compared
// without regard to case.
bool SameFile(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (a.empty() || b.empty() || !FileIdentity(a, first) || !FileIdentity(b, second)) {
    return !a.empty() && SameText(a, b);
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Deletes the keys of every class of `module` (registering, or undoing a failed registration),
// or with `path` given (unregistering), of those whose InprocServer32 names that file. The
// ProgID, which the 32- and 64-bit views share, stays while the other view has a server of the
// class; unregistering also leaves a ProgID that names another class.
bool DeleteClasses(ClassesRegistry& registry, const ComModule& module,
                   const std::wstring* path = nullptr) {
  bool ok = true;
  for (UINT i = 0; i < module.class_count; ++i) {
    const ComClassInfo& info = module.classes[i];
    const std::wstring clsid = GuidText(*info.clsid);
    const std::wstring server = L"CLSID\\" + clsid + L"\\InprocServer32";
    if (path != nullptr && !SameFile(registry.GetValue(server, L""), *path)) continue;
    ok = registry.DeleteTree(L"CLSID\\" + clsid) && ok;
    if (info.prog_id == nullptr) continue;
    const std::wstring prog_id = Wide(info.prog_id);
    if (!registry.GetValueInOtherView(server, L"").empty()) continue;
    if (path != nullptr) {
      const std::wstring named = registry.GetValue(prog_id + L"\\CLSID", L"");
      if (!named.empty() && !SameText(named, clsid)) continue;
    }
    ok = registry.DeleteTree(prog_id) && ok;
  }
  return ok;
}

}  // namespace

// Evaluated anew for each registration and unregistration, so class keys written by an elevated
// process are only found again by an elevated one.
RegistryScope CallerScope() {
  return IsElevated() ? RegistryScope::kMachine : RegistryScope::kUser;
}

ScopedClassesRegistry::ScopedClassesRegistry(RegistryScope scope) : scope_(scope) {
  if (RegCreateKeyExW(Top(), L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                      nullptr) != ERROR_SUCCESS) {
    root_ = nullptr;
  }
}

ScopedClassesRegistry::~ScopedClassesRegistry() {
  if (root_ != nullptr) RegCloseKey(root_);
}

bool ScopedClassesRegistry::SetValue(const std::wstring& key, const std::wstring& name,
                                     const std::wstring& data) {
  HKEY opened = nullptr;
  if (root_ == nullptr || RegCreateKeyExW(root_, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                          &opened, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG status = RegSetValueExW(opened, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(data.c_str()),
                                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  return status == ERROR_SUCCESS;
}

std::wstring ScopedClassesRegistry::GetValue(const std::wstring& key, const std::wstring& name) {
  return root_ == nullptr ? std::wstring() : ReadText(root_, key, name);
}

bool ScopedClassesRegistry::DeleteTree(const std::wstring& key) {
  if (root_ == nullptr) return false;
  const LONG status = RegDeleteTreeW(root_, key.c_str());
  // A missing key counts as removed, which lets Register clear old keys on a first registration
  // too.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
  RegDeleteKeyW(root_, key.c_str());  // RegDeleteTreeW leaves the key itself
  // A container such as the user's first CLSID key, created by the registration, goes too once
  // nothing is left in it.
  for (size_t end = key.rfind(L'\\'); end != std::wstring::npos && end > 0;
       end = key.rfind(L'\\', end - 1)) {
    const std::wstring parent = key.substr(0, end);
    HKEY opened = nullptr;
    // A parent that cannot be opened, perhaps because it is already gone, is passed over and the
    // next one up is tried.
    if (RegOpenKeyExW(root_, parent.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
    DWORD sub_keys = 0;
    DWORD values = 0;
    const LONG queried = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &sub_keys, nullptr,
                                          nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(opened);
    if (queried != ERROR_SUCCESS || sub_keys != 0 || values != 0) break;
    RegDeleteKeyW(root_, parent.c_str());
  }
  return true;
}

HRESULT ScopedClassesRegistry::RegisterLibrary(ITypeLib* library, const std::wstring& path) {
  // The library calls do not use `root_`, but a registry that failed to open must not change
  // anything, so they are refused as well.
  if (root_ == nullptr) return E_UNEXPECTED;
  auto* file = const_cast<LPOLESTR>(path.c_str());
  return scope_ == RegistryScope::kMachine ? RegisterTypeLib(library, file, nullptr)
                                           : RegisterTypeLibForUser(library, file, nullptr);
}

std::wstring ScopedClassesRegistry::GetValueInOtherView(const std::wstring& key,
                                                        const std::wstring& name) {
  HKEY opened = nullptr;
  if (root_ == nullptr || RegOpenKeyExW(Top(), (L"Software\\Classes\\" + key).c_str(), 0,
                                        KEY_READ | kOtherView, &opened) != ERROR_SUCCESS) {
    return {};
  }
  const std::wstring text = ReadText(opened, L"", name);
  RegCloseKey(opened);
  return text;
}

HRESULT ScopedClassesRegistry::UnregisterLibrary(ITypeLib* library, const TLIBATTR& attr) {
  if (root_ == nullptr) return E_UNEXPECTED;
  // Wine's UnRegisterTypeLib removes the Interface keys from both views, which would leave the
  // other architecture's registration of this library unable to marshal its interfaces: what
  // it removes from the other view while the library stays registered there is put back.
  const bool other_registered =
      !GetValueInOtherView(LibraryKey(attr, sizeof(void*) == 8 ? L"win32" : L"win64"), L"").empty();
  std::vector<KeyTree> kept;
  if (other_registered) {
    for (const std::wstring& key : InterfaceKeys(library)) {
      KeyTree tree;
      tree.name = L"Software\\Classes\\" + key;
      HKEY opened = nullptr;
      if (RegOpenKeyExW(Top(), tree.name.c_str(), 0, KEY_READ | kOtherView, &opened) !=
          ERROR_SUCCESS) {
        continue;
      }
      if (ReadTree(opened, tree)) kept.push_back(std::move(tree));
      RegCloseKey(opened);
    }
  }
  const HRESULT status = scope_ == RegistryScope::kMachine
                             ? UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum,
                                                 attr.lcid, attr.syskind)
                             : UnRegisterTypeLibForUser(attr.guid, attr.wMajorVerNum,
                                                        attr.wMinorVerNum, attr.lcid, attr.syskind);
  bool restored = true;
  for (const KeyTree& tree : kept) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(Top(), tree.name.c_str(), 0, KEY_READ | kOtherView, &opened) ==
        ERROR_SUCCESS) {
      RegCloseKey(opened);  // still there: nothing to put back
      continue;
    }
    if (RegCreateKeyExW(Top(), tree.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kOtherView,
                        nullptr, &opened, nullptr) != ERROR_SUCCESS) {
      restored = false;
      continue;
    }
    restored = WriteTree(opened, tree) && restored;
    RegCloseKey(opened);
  }
  return FAILED(status) || restored ? status : TYPE_E_REGISTRYACCESS;
}

std::wstring ScopedClassesRegistry::LibraryPath(const TLIBATTR& attr) {
  return ReadText(HKEY_CLASSES_ROOT, LibraryKey(attr, sizeof(void*) == 8 ? L"win64" : L"win32"),
                  L"");
}

HKEY ScopedClassesRegistry::Top() const {
  return scope_ == RegistryScope::kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

HRESULT Register(const ComModule& module, const std::wstring& path, ITypeLib* library,
                 ClassesRegistry& registry) {
  TLIBATTR* attr = nullptr;
  if (library != nullptr && FAILED(library->GetLibAttr(&attr))) return SELFREG_E_TYPELIB;
  bool ok = DeleteClasses(registry, module);
  for (UINT i = 0; ok && i < module.class_count; ++i) {
    for (const Value& value : ClassValues(module.classes[i], path, attr)) {
      if (!(ok = registry.SetValue(value.key, value.name, value.data))) break;
    }
  }
  HRESULT status = ok ? S_OK : SELFREG_E_CLASS;
  if (ok && library != nullptr && FAILED(registry.RegisterLibrary(library, path))) {
    // A registration that failed part way may have written some of the library's keys.
    registry.UnregisterLibrary(library, *attr);
    status = SELFREG_E_TYPELIB;
  }
  if (FAILED(status)) DeleteClasses(registry, module);
  if (attr != nullptr) library->ReleaseTLibAttr(attr);
  return status;
}

HRESULT Register(const ComModule& module, const std::wstring& path, ITypeLib* library) {
  ScopedClassesRegistry registry(CallerScope());
  if (!registry.IsOpen()) return SELFREG_E_CLASS;
  return Register(module, path, library, registry);
}

HRESULT Unregister(const ComModule& module, const std::wstring& path, ITypeLib* library,
                   ClassesRegistry& registry) {
  if (!DeleteClasses(registry, module, &path)) return SELFREG_E_CLASS;
  if (library == nullptr) return S_OK;
  TLIBATTR* attr = nullptr;
  if (FAILED(library->GetLibAttr(&attr))) return SELFREG_E_TYPELIB;
  // Not registered, or for another file: nothing of ours to remove.
  const HRESULT status = SameFile(registry.LibraryPath(*attr), path)
                             ? registry.UnregisterLibrary(library, *attr)
                             : S_OK;
  library->ReleaseTLibAttr(attr);
  return SUCCEEDED(status) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT Unregister(const ComModule& module, const std::wstring& path, ITypeLib* library) {
  ScopedClassesRegistry registry(CallerScope());
  if (!registry.IsOpen()) return SELFREG_E_CLASS;
  return Unregister(module, path, library, registry);
}

}  // namespace vantry::com::windows
