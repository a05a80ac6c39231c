// Registry keys of self-registration (see registration.h).
#include "platform/com/windows/registration.h"

#include <string>
#include <vector>

// oleaut32 exports these (Windows Vista and later); mingw-w64's headers do not declare them.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path,
                                                 OLECHAR* help_dir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                                   SYSKIND syskind);

namespace vantry::com::windows {
namespace {

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

// HKLM\Software\Classes or HKCU\Software\Classes, open for writing; the caller closes it.
HKEY OpenClassesRoot(bool machine) {
  HKEY root = nullptr;
  const LONG status =
      RegCreateKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, L"Software\\Classes", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
  return status == ERROR_SUCCESS ? root : nullptr;
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; text != nullptr && *text != '\0'; ++text) wide += static_cast<wchar_t>(*text);
  return wide;
}

struct Value {
  std::wstring key;   // below the classes root
  std::wstring name;  // "" for the key's default value
  std::wstring data;
};

bool Write(HKEY root, const Value& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, value.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG status = RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0,
                                     REG_SZ, reinterpret_cast<const BYTE*>(value.data.c_str()),
                                     static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool DeleteTree(HKEY root, const std::wstring& key) {
  const LONG status = RegDeleteTreeW(root, key.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
    RegDeleteKeyW(root, key.c_str());  // RegDeleteTreeW leaves the key itself
    return true;
  }
  return false;
}

// The two trees each class owns: CLSID\{clsid} and its ProgID.
std::vector<std::wstring> ClassKeys(const ComClassInfo& info) {
  std::vector<std::wstring> keys = {L"CLSID\\" + GuidText(*info.clsid)};
  if (info.prog_id != nullptr) keys.push_back(Wide(info.prog_id));
  return keys;
}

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

bool DeleteClasses(HKEY root, const ComModule& module) {
  bool ok = true;
  for (UINT i = 0; i < module.class_count; ++i) {
    for (const std::wstring& key : ClassKeys(module.classes[i])) ok = DeleteTree(root, key) && ok;
  }
  return ok;
}

}  // namespace

HRESULT Register(const ComModule& module, const std::wstring& path, ITypeLib* library) {
  const bool machine = IsElevated();
  const HKEY root = OpenClassesRoot(machine);
  if (root == nullptr) return SELFREG_E_CLASS;
  TLIBATTR* attr = nullptr;
  if (library != nullptr && FAILED(library->GetLibAttr(&attr))) {
    RegCloseKey(root);
    return SELFREG_E_TYPELIB;
  }
  bool ok = DeleteClasses(root, module);
  for (UINT i = 0; ok && i < module.class_count; ++i) {
    for (const Value& value : ClassValues(module.classes[i], path, attr)) {
      if (!(ok = Write(root, value))) break;
    }
  }
  HRESULT status = ok ? S_OK : SELFREG_E_CLASS;
  if (ok && library != nullptr) {
    auto* file = const_cast<LPOLESTR>(path.c_str());
    const HRESULT registered = machine ? RegisterTypeLib(library, file, nullptr)
                                       : RegisterTypeLibForUser(library, file, nullptr);
    if (FAILED(registered)) status = SELFREG_E_TYPELIB;
  }
  if (FAILED(status)) DeleteClasses(root, module);
  if (attr != nullptr) library->ReleaseTLibAttr(attr);
  RegCloseKey(root);
  return status;
}

HRESULT Unregister(const ComModule& module, ITypeLib* library) {
  const bool machine = IsElevated();
  const HKEY root = OpenClassesRoot(machine);
  if (root == nullptr) return SELFREG_E_CLASS;
  const bool ok = DeleteClasses(root, module);
  RegCloseKey(root);
  if (!ok) return SELFREG_E_CLASS;
  if (library == nullptr) return S_OK;
  TLIBATTR* attr = nullptr;
  if (FAILED(library->GetLibAttr(&attr))) return SELFREG_E_TYPELIB;
  BSTR registered_path = nullptr;
  const HRESULT registered = QueryPathOfRegTypeLib(
      attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, &registered_path);
  SysFreeString(registered_path);
  if (FAILED(registered)) {
    library->ReleaseTLibAttr(attr);
    return S_OK;  // not registered: nothing to remove
  }
  const HRESULT status =
      machine ? UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                  attr->syskind)
              : UnRegisterTypeLibForUser(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                         attr->lcid, attr->syskind);
  library->ReleaseTLibAttr(attr);
  return SUCCEEDED(status) ? S_OK : SELFREG_E_TYPELIB;
}

}  // namespace vantry::com::windows
