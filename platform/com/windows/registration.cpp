// Registry keys of self-registration (see registration.h).
#include "platform/com/windows/registration.h"

#include <cwchar>
#include <string>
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

// One registry text to write; ClassValues lists them and Register passes them on to SetValue in
// order.
struct Value {
  std::wstring key;   // below the classes root
  std::wstring name;  // "" for the key's default value
  std::wstring data;
};

// The two trees each class owns: CLSID\{clsid} and its ProgID.
std::vector<std::wstring> ClassKeys(const ComClassInfo& info) {
  std::vector<std::wstring> keys = {L"CLSID\\" + GuidText(*info.clsid)};
  if (info.prog_id != nullptr) keys.push_back(Wide(info.prog_id));
  return keys;
}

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

// Compares ordinally, ignoring case, so the result does not depend on the user's language. Both
// paths are taken as they are: a short and a long form of the same file count as different.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Deletes the keys of every class of `module`, or with `path` given, of those whose
// InprocServer32 names that file.
bool DeleteClasses(ClassesRegistry& registry, const ComModule& module,
                   const std::wstring* path = nullptr) {
  bool ok = true;
  for (UINT i = 0; i < module.class_count; ++i) {
    const ComClassInfo& info = module.classes[i];
    // A class that is not registered reads as "", which does not match the module's path, so it is
    // skipped without counting as a failure.
    if (path != nullptr &&
        !SamePath(registry.GetValue(L"CLSID\\" + GuidText(*info.clsid) + L"\\InprocServer32", L""),
                  *path)) {
      continue;
    }
    // DeleteTree stands before `&& ok` so that it still runs after an earlier failure. One key
    // that cannot be removed does not keep the others in place.
    for (const std::wstring& key : ClassKeys(info)) ok = registry.DeleteTree(key) && ok;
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
  const HKEY top = scope == RegistryScope::kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  // Opens the key or creates it when missing. Full access is asked for because the same handle
  // serves writing, reading and deleting.
  if (RegCreateKeyExW(top, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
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

HRESULT ScopedClassesRegistry::UnregisterLibrary(const TLIBATTR& attr) {
  if (root_ == nullptr) return E_UNEXPECTED;
  return scope_ == RegistryScope::kMachine
             ? UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid,
                                 attr.syskind)
             : UnRegisterTypeLibForUser(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid,
                                        attr.syskind);
}

std::wstring ScopedClassesRegistry::LibraryPath(const TLIBATTR& attr) {
  // The key QueryPathOfRegTypeLib reads, without its fallbacks to other languages and views.
  const std::wstring key = L"TypeLib\\" + GuidText(attr.guid) + L"\\" + Hex(attr.wMajorVerNum) +
                           L"." + Hex(attr.wMinorVerNum) + L"\\" + Hex(attr.lcid) +
                           (sizeof(void*) == 8 ? L"\\win64" : L"\\win32");
  // Read from HKEY_CLASSES_ROOT, the merged view of user and machine keys, and not from this
  // object's own scope. The parts of the key are hexadecimal: version 10.0 with language 1033
  // gives "a.0\409".
  return ReadText(HKEY_CLASSES_ROOT, key, L"");
}

HRESULT Register(const ComModule& module, const std::wstring& path, ITypeLib* library,
                 ClassesRegistry& registry) {
  TLIBATTR* attr = nullptr;
  // The attributes are fetched before the first change, so a library that cannot be read leaves
  // the registry as it was.
  if (library != nullptr && FAILED(library->GetLibAttr(&attr))) return SELFREG_E_TYPELIB;
  // Old keys go first, whichever file they name. Otherwise values that this registration does not
  // write, such as a former \TypeLib, would survive next to the new ones.
  bool ok = DeleteClasses(registry, module);
  for (UINT i = 0; ok && i < module.class_count; ++i) {
    for (const Value& value : ClassValues(module.classes[i], path, attr)) {
      // The assignment inside the condition is intended: a refused value ends this loop and,
      // through `ok`, the loop over the classes.
      if (!(ok = registry.SetValue(value.key, value.name, value.data))) break;
    }
  }
  HRESULT status = ok ? S_OK : SELFREG_E_CLASS;
  if (ok && library != nullptr && FAILED(registry.RegisterLibrary(library, path))) {
    // A registration that failed part way may have written some of the library's keys.
    registry.UnregisterLibrary(*attr);
    status = SELFREG_E_TYPELIB;
  }
  // Runs after a failure of either kind, so class keys are also removed when only the library
  // could not be registered.
  if (FAILED(status)) DeleteClasses(registry, module);
  // Released last because UnregisterLibrary above still reads `attr`. It is non-null only when
  // `library` is.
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
  // Classes go before the library; if one of their keys cannot be removed, the library's
  // registration is left untouched.
  if (!DeleteClasses(registry, module, &path)) return SELFREG_E_CLASS;
  if (library == nullptr) return S_OK;
  TLIBATTR* attr = nullptr;
  if (FAILED(library->GetLibAttr(&attr))) return SELFREG_E_TYPELIB;
  // Not registered, or for another file: nothing of ours to remove.
  const HRESULT status =
      SamePath(registry.LibraryPath(*attr), path) ? registry.UnregisterLibrary(*attr) : S_OK;
  // `attr` belongs to the library and is given back only after both LibraryPath and
  // UnregisterLibrary have used it.
  library->ReleaseTLibAttr(attr);
  return SUCCEEDED(status) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT Unregister(const ComModule& module, const std::wstring& path, ITypeLib* library) {
  ScopedClassesRegistry registry(CallerScope());
  if (!registry.IsOpen()) return SELFREG_E_CLASS;
  return Unregister(module, path, library, registry);
}

}  // namespace vantry::com::windows
