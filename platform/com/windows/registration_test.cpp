// Self-registration in the per-user registry, which regsvr32 never reaches under Wine (every
// process there runs elevated): the keys written, their removal down to the last one, and a
// registration that fails at any step leaving the registry as it found it.
#include "platform/com/windows/registration.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using vantry::com::windows::ClassesRegistry;
using vantry::com::windows::Register;
using vantry::com::windows::RegistryScope;
using vantry::com::windows::ScopedClassesRegistry;
using vantry::com::windows::Unregister;

// A class and a library of this test's own, which nothing else registers.
const CLSID kClsid = {0x849fae77, 0xce64, 0x4fd0, {0x94, 0xe5, 0xcf, 0x89, 0x22, 0xba, 0x8a, 0x4f}};
const GUID kLibId = {0x05615f5e, 0x5cb7, 0x415f, {0x9a, 0x2b, 0x6a, 0x5d, 0xad, 0xcc, 0x5e, 0x01}};
constexpr wchar_t kClsidText[] = L"{849FAE77-CE64-4FD0-94E5-CF8922BA8A4F}";
constexpr wchar_t kLibIdText[] = L"{05615F5E-5CB7-415F-9A2B-6A5DADCC5E01}";

HRESULT CreateNothing(REFIID, PVOID* object) {
  *object = nullptr;
  return E_NOTIMPL;
}

const ComClassInfo kClasses[] = {
    {&kClsid, "RegistrationTester", "VantryTest.Registration", "Apartment", &CreateNothing}};
const ComModule kModule = {kClasses, 1, TRUE, 0, 0};

// Every key below HKLM's or HKCU's Software\Classes as "root\key|", and every value as
// "root\key|name=data" (data as its REG_SZ text, other types as their bytes).
using Snapshot = std::set<std::wstring>;

void Collect(HKEY key, const std::wstring& path, Snapshot& out) {
  out.insert(path + L"|");
  DWORD max_name = 0;
  DWORD max_value_name = 0;
  DWORD max_data = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &max_name, nullptr, nullptr,
                       &max_value_name, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot read the key";
    return;
  }
  std::vector<wchar_t> name(max_value_name + 1);
  std::vector<BYTE> data(max_data + sizeof(wchar_t));
  for (DWORD i = 0;; ++i) {
    DWORD name_size = max_value_name + 1;
    DWORD data_size = max_data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    std::wstring text;
    if (type == REG_SZ) {
      text.assign(reinterpret_cast<const wchar_t*>(data.data()), data_size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
    } else {
      text = L"type " + std::to_wstring(type) + L":";
      for (DWORD b = 0; b < data_size; ++b) text += L" " + std::to_wstring(data[b]);
    }
    out.insert(path + L"|" + std::wstring(name.data(), name_size) + L"=" + text);
  }
  std::vector<wchar_t> sub(max_name + 1);
  for (DWORD i = 0;; ++i) {
    DWORD sub_size = max_name + 1;
    if (RegEnumKeyExW(key, i, sub.data(), &sub_size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    const std::wstring sub_name(sub.data(), sub_size);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key, sub_name.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
    Collect(opened, path + L"\\" + sub_name, out);
    RegCloseKey(opened);
  }
}

void CollectTree(HKEY top, const wchar_t* root, const std::wstring& tree, Snapshot& out) {
  const std::wstring below = tree.empty() ? L"" : L"\\" + tree;
  HKEY key = nullptr;
  if (RegOpenKeyExW(top, (L"Software\\Classes" + below).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  Collect(key, root + below, out);
  RegCloseKey(key);
}

// HKCU's classes whole, and of HKLM's all (`whole_machine`, some seconds under Wine) or the trees
// this test's class and library could take there.
Snapshot Take(bool whole_machine) {
  Snapshot out;
  CollectTree(HKEY_CURRENT_USER, L"HKCU", L"", out);
  if (whole_machine) {
    CollectTree(HKEY_LOCAL_MACHINE, L"HKLM", L"", out);
    return out;
  }
  for (const std::wstring& tree :
       {std::wstring(L"CLSID\\") + kClsidText, std::wstring(L"VantryTest.Registration"),
        std::wstring(L"TypeLib\\") + kLibIdText, std::wstring(L"Wow6432Node\\CLSID\\") + kClsidText,
        std::wstring(L"Wow6432Node\\TypeLib\\") + kLibIdText}) {
    CollectTree(HKEY_LOCAL_MACHINE, L"HKLM", tree, out);
  }
  return out;
}

Snapshot Added(const Snapshot& before, const Snapshot& after) {
  Snapshot added;
  for (const std::wstring& entry : after) {
    if (before.count(entry) == 0) added.insert(entry);
  }
  return added;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string Lines(const Snapshot& entries) {
  std::string text;
  for (const std::wstring& entry : entries) text += Narrow(entry) + "\n";
  return text;
}

std::wstring TempFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

// A library with nothing in it but its identity, written to `file` and loaded from there.
ITypeLib* MakeLibrary(const std::wstring& file) {
  ICreateTypeLib2* create = nullptr;
  const SYSKIND kind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  if (FAILED(CreateTypeLib2(kind, file.c_str(), &create))) return nullptr;
  create->SetGuid(kLibId);
  create->SetName(const_cast<LPOLESTR>(L"VantryRegistrationTest"));
  create->SetVersion(1, 0);
  create->SetLcid(0);
  const HRESULT saved = create->SaveAllChanges();
  create->Release();
  ITypeLib* library = nullptr;
  if (FAILED(saved) || FAILED(LoadTypeLibEx(file.c_str(), REGKIND_NONE, &library))) return nullptr;
  return library;
}

// The real per-user registry, refusing its `failing_write`-th value (counting from 1) or
// reporting its library registration failed after letting it write, as one that fails part way.
class FaultyRegistry final : public ClassesRegistry {
 public:
  FaultyRegistry(ClassesRegistry& real, int failing_write, bool failing_library)
      : real_(real), failing_write_(failing_write), failing_library_(failing_library) {}

  bool SetValue(const std::wstring& key, const std::wstring& name,
                const std::wstring& data) override {
    return ++writes_ != failing_write_ && real_.SetValue(key, name, data);
  }
  std::wstring GetValue(const std::wstring& key, const std::wstring& name) override {
    return real_.GetValue(key, name);
  }
  bool DeleteTree(const std::wstring& key) override { return real_.DeleteTree(key); }
  HRESULT RegisterLibrary(ITypeLib* library, const std::wstring& path) override {
    const HRESULT status = real_.RegisterLibrary(library, path);
    return failing_library_ ? TYPE_E_REGISTRYACCESS : status;
  }
  std::wstring GetValueInOtherView(const std::wstring& key, const std::wstring& name) override {
    return real_.GetValueInOtherView(key, name);
  }
  HRESULT UnregisterLibrary(ITypeLib* library, const TLIBATTR& attr) override {
    return real_.UnregisterLibrary(library, attr);
  }
  std::wstring LibraryPath(const TLIBATTR& attr) override { return real_.LibraryPath(attr); }
  int writes() const { return writes_; }

 private:
  ClassesRegistry& real_;
  int failing_write_;
  bool failing_library_;
  int writes_ = 0;
};

class PerUserRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    path_ = TempFile(L"vantry-registration-test.tlb");
    library_ = MakeLibrary(path_);
    ASSERT_NE(library_, nullptr);
    ASSERT_TRUE(user_.IsOpen());
  }
  void TearDown() override {
    if (library_ != nullptr) library_->Release();
    DeleteFileW(path_.c_str());
    CoUninitialize();
  }

  std::wstring path_;
  ITypeLib* library_ = nullptr;
  ScopedClassesRegistry user_{RegistryScope::kUser};
};

TEST_F(PerUserRegistration, WritesTheClassForTheUserAloneAndUnregisteringRemovesExactlyIt) {
  const Snapshot before = Take(true);
  ASSERT_EQ(Register(kModule, path_, library_, user_), S_OK);
  const Snapshot added = Added(before, Take(true));

  const std::wstring clsid = std::wstring(L"HKCU\\CLSID\\") + kClsidText;
  const std::wstring prog_id = L"HKCU\\VantryTest.Registration";
  Snapshot class_entries = {
      clsid + L"|",
      clsid + L"|=RegistrationTester",
      clsid + L"\\InprocServer32|",
      clsid + L"\\InprocServer32|=" + path_,
      clsid + L"\\InprocServer32|ThreadingModel=Apartment",
      clsid + L"\\ProgID|",
      clsid + L"\\ProgID|=VantryTest.Registration",
      clsid + L"\\TypeLib|",
      clsid + L"\\TypeLib|=" + kLibIdText,
      clsid + L"\\Version|",
      clsid + L"\\Version|=1.0",
      prog_id + L"|",
      prog_id + L"|=RegistrationTester",
      prog_id + L"\\CLSID|",
      prog_id + L"\\CLSID|=" + kClsidText,
  };
  if (before.count(L"HKCU\\CLSID|") == 0) class_entries.insert(L"HKCU\\CLSID|");  // a new container
  // The class keys are the user's; the rest is the library's own registration, which
  // RegisterTypeLibForUser writes for the user on Windows and machine-wide under Wine 8 (in both
  // registry views of a 64-bit prefix).
  Snapshot library_entries;
  for (const std::wstring& entry : added) {
    if (class_entries.count(entry) == 0) library_entries.insert(entry);
  }
  EXPECT_EQ(Lines(Added(added, class_entries)), "") << "class entries missing";
  bool library_key = false;
  for (const std::wstring& entry : library_entries) {
    SCOPED_TRACE(Narrow(entry));
    // Key names compare without regard to case: Wine's machine-wide key is "Typelib".
    std::wstring key = entry.substr(4);  // after the root
    CharLowerW(key.data());
    if (key.rfind(L"\\wow6432node", 0) == 0) key = key.substr(12);
    std::wstring library_key_name = std::wstring(L"\\typelib\\") + kLibIdText;
    CharLowerW(library_key_name.data());
    const bool under_library = key.rfind(library_key_name, 0) == 0;
    EXPECT_TRUE(under_library) << "nothing but the class and its library is written";
    library_key = library_key || under_library;
  }
  EXPECT_TRUE(library_key) << "the library is registered";
  BSTR registered = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(kLibId, 1, 0, 0, &registered), S_OK);
  EXPECT_EQ(std::wstring(registered), path_);
  SysFreeString(registered);

  ASSERT_EQ(Unregister(kModule, path_, library_, user_), S_OK);
  const Snapshot after = Take(true);
  EXPECT_EQ(Lines(Added(before, after)), "") << "left behind";
  EXPECT_EQ(Lines(Added(after, before)), "") << "removed too";
  EXPECT_EQ(Unregister(kModule, path_, library_, user_), S_OK) << "a second time is no error";
}

TEST_F(PerUserRegistration, UnregisteringAnotherFileLeavesTheRegistrationThatServes) {
  const Snapshot before = Take(false);
  ASSERT_EQ(Register(kModule, path_, library_, user_), S_OK);
  const Snapshot registered = Take(false);
  // An uninstaller removing an older copy elsewhere: nothing of the serving file's goes.
  EXPECT_EQ(
      Unregister(kModule, TempFile(L"other copy\\vantry-registration-test.tlb"), library_, user_),
      S_OK);
  const Snapshot after_other = Take(false);
  EXPECT_EQ(Lines(Added(after_other, registered)), "") << "removed another file's registration";

  // The file itself, its path spelt in another case, removes all of it.
  std::wstring upper = path_;
  CharUpperW(upper.data());
  ASSERT_EQ(Unregister(kModule, upper, library_, user_), S_OK);
  const Snapshot after = Take(false);
  EXPECT_EQ(Lines(Added(before, after)), "") << "left behind";
}

TEST_F(PerUserRegistration, AFailureAtAnyStepLeavesTheRegistryAsItFoundIt) {
  FaultyRegistry counting(user_, 0, false);
  ASSERT_EQ(Register(kModule, path_, library_, counting), S_OK);
  ASSERT_EQ(Unregister(kModule, path_, library_, user_), S_OK);
  const Snapshot before = Take(false);
  struct Case {
    int failing_write;
    bool failing_library;
    HRESULT status;
  };
  std::vector<Case> cases = {{0, true, SELFREG_E_TYPELIB}};
  for (int n = 1; n <= counting.writes(); ++n) cases.push_back({n, false, SELFREG_E_CLASS});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_library ? "the library fails"
                                   : "write " + std::to_string(c.failing_write) + " fails");
    FaultyRegistry faulty(user_, c.failing_write, c.failing_library);
    EXPECT_EQ(Register(kModule, path_, library_, faulty), c.status);
    const Snapshot after = Take(false);
    EXPECT_EQ(Lines(Added(before, after)), "") << "left behind";
    EXPECT_EQ(Lines(Added(after, before)), "") << "removed";
  }
}

}  // namespace
