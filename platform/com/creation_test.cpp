// Creation through the registry and the test module: registration keys, ProgID and CLSID
// lookup, the class factory's rules, the module's counts and unloading, modules side by side
// with their own type libraries, and a C client.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/com/com_ptr.h"
#include "platform/com/testdata/temp_registry.h"
#include "platform/com/testdata/tester.h"
#include "platform/com/testdata/variants.h"
#include "vantry/com.h"

// Every test here starts with the module registered: the Creation fixture loads it, runs
// DllRegisterServer and closes it again. Tests then reach the class by ProgID or CLSID through the
// Co functions, or straight from a dlopen handle through NewFrom, and observe the outcome with
// Get, ModuleLoaded and TypeInfoOf. Whether a module is loaded is state of the whole process, so
// references have to be released before the unloading calls that a test checks, and TearDown
// unloads idle modules before the base class cleans up. RunCClient is compiled as C, hence the
// linkage, and finds the class only through the fixture's registration.
extern "C" int RunCClient(void);

namespace {

using vantry::com::Ref;
using vantry::com::testing::ITester;
using vantry::com::testing::kTesterClsid;
using vantry::com::testing::TempRegistry;

// A null name reads the key's default value. Any failure gives "<missing>", so a test can compare
// present and absent keys in the same way.
std::string Get(const std::string& key, const char* name = nullptr) {
  char* value = nullptr;
  if (ComRegGetValue(key.c_str(), name, &value) != S_OK) return "<missing>";
  // Copied first, because the returned buffer belongs to the caller and is freed on the next line.
  std::string result = value;
  CoTaskMemFree(value);
  return result;
}

// Whether the test module is loaded in this process now.
bool ModuleLoaded() {
  // RTLD_NOLOAD never loads the file, but a successful call still adds a reference. The dlclose
  // below gives it back; without it, asking the question would itself keep the module loaded.
  void* handle = ::dlopen(VANTRY_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// A Tester made by the class factory of the loaded module `handle`, as its IDispatch.
Ref<IDispatch> NewFrom(void* handle) {
  // Goes to the module's own entry point instead of the registry, so a test can choose between two
  // loaded modules that serve the same CLSID.
  auto* get_class_object =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, PVOID*)>(::dlsym(handle, "DllGetClassObject"));
  if (get_class_object == nullptr) return nullptr;
  IClassFactory* factory = nullptr;
  if (get_class_object(kTesterClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
      S_OK) {
    return nullptr;
  }
  IDispatch* dispatch = nullptr;
  // A failure leaves dispatch null and so gives an empty Ref, which the callers assert against.
  // The factory can go at once, since the object does not depend on it.
  factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  factory->Release();
  return Ref<IDispatch>(dispatch);
}

Ref<ITypeInfo> TypeInfoOf(IDispatch* dispatch) {
  ITypeInfo* type_info = nullptr;
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &type_info), S_OK);
  return Ref<ITypeInfo>(type_info);
}

// Join("a", "b", "c") by dispatch id, as a late-bound client calls it.
std::u16string JoinByInvoke(IDispatch* dispatch) {
  // Arguments stand in rgvarg in reverse order: with three of them and none named, parameter 0 is
  // read from args[2], "a", and parameter 2 from args[0], "c".
  VARIANT args[] = {vantry::com::testing::Text(u"c"), vantry::com::testing::Text(u"b"),
                    vantry::com::testing::Text(u"a")};
  DISPPARAMS params = {args, nullptr, 3, 0};
  VARIANT result{};
  const HRESULT hr = dispatch->Invoke(0x60030001, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                                      nullptr, nullptr);
  // The text is copied out before the result is cleared. After a failed call the result is
  // normally still VT_EMPTY, for which clearing does nothing.
  std::u16string joined = hr == S_OK ? vantry::com::testing::TextOf(result) : u"<failed>";
  VariantClear(&result);
  // The caller keeps ownership of its arguments through Invoke, so they are freed here whether or
  // not the call succeeded.
  for (VARIANT& v : args) VariantClear(&v);
  return joined;
}

// Registers the module for each test. SetUp runs the base class first and TearDown runs it last,
// so the registry is in place for as long as the module is used.
class Creation : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    // A registration tool's way in: load, call DllRegisterServer, unload.
    void* module = ::dlopen(VANTRY_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto* register_server = reinterpret_cast<HRESULT (*)()>(::dlsym(module, "DllRegisterServer"));
    ASSERT_NE(register_server, nullptr);
    // A fatal failure here makes the test framework skip the test body, so the tests can take the
    // registration for granted.
    ASSERT_EQ(register_server(), S_OK);
    ::dlclose(module);
  }
  void TearDown() override {
    // With a delay of 0 a module found idle goes in this same call, so one test's module does not
    // stay loaded into the next.
    CoFreeUnusedLibrariesEx(0, 0);
    TempRegistry::TearDown();
  }

  // Loads the module by its path, not through the registry, so it also works when the registration
  // points elsewhere or is already gone.
  static HRESULT Unregister() {
    void* module = ::dlopen(VANTRY_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    auto* unregister = reinterpret_cast<HRESULT (*)()>(::dlsym(module, "DllUnregisterServer"));
    const HRESULT hr = unregister();
    ::dlclose(module);
    return hr;
  }
};

TEST_F(Creation, RegistrationWritesTheUsualKeys) {
  // Registration is expected to store the resolved absolute path, so the build's path is resolved
  // too before comparing; a relative path or a symbolic link would otherwise differ.
  char* path = ::realpath(VANTRY_TEST_MODULE, nullptr);
  const std::string module = path;
  ::free(path);
  const std::string clsid = "CLSID\\{6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B03}";
  const std::string iid = "Interface\\{6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B02}";
  const std::string libid = "{6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B01}";
  EXPECT_EQ(Get(clsid), "Tester");
  EXPECT_EQ(Get(clsid + "\\InprocServer32"), module);
  EXPECT_EQ(Get(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(Get(clsid + "\\ProgID"), "TesterLib.Tester");
  EXPECT_EQ(Get(clsid + "\\TypeLib"), libid);
  // Dropping the six characters of "CLSID\" leaves the GUID in braces, the form in which the
  // ProgID key stores it.
  EXPECT_EQ(Get("TesterLib.Tester\\CLSID"), clsid.substr(6));
  EXPECT_EQ(Get(iid), "_Tester");
  EXPECT_EQ(Get(iid + "\\TypeLib"), libid);
  EXPECT_EQ(Get(iid + "\\TypeLib", "Version"), "1.0");
  EXPECT_EQ(Get("TypeLib\\" + libid + "\\1.0"), "Vantry Runtime Test Library");
  EXPECT_EQ(Get("TypeLib\\" + libid + "\\1.0\\0\\linux64"), module);

  ITypeLib* lib = nullptr;
  // Shows that the keys are enough to find and load the library, not merely that they have the
  // expected text.
  ASSERT_EQ(LoadRegTypeLib(vantry::com::testing::kTesterLibId, 1, 0, 0, &lib), S_OK);
  lib->Release();

  ASSERT_EQ(Unregister(), S_OK);
  EXPECT_EQ(Get(clsid), "<missing>");
  EXPECT_EQ(Get("TesterLib.Tester\\CLSID"), "<missing>");
  EXPECT_EQ(Get(iid), "<missing>");
  EXPECT_EQ(Get("TypeLib\\" + libid + "\\1.0"), "<missing>");
  // The same request that succeeded above now has to fail, with the status for a library that is
  // not registered.
  EXPECT_EQ(LoadRegTypeLib(vantry::com::testing::kTesterLibId, 1, 0, 0, &lib),
            TYPE_E_LIBNOTREGISTERED);
}

TEST_F(Creation, UnregisteringLeavesAnotherModulesRegistrationOfTheSameClass) {
  const std::string clsid = "CLSID\\{6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B03}";
  const std::string library = "TypeLib\\{6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B01}\\1.0\\0\\linux64";
  // Kept so that the class and the library can be pointed back at this module for the second half.
  const std::string module = Get(clsid + "\\InprocServer32");
  // Another copy of the module registered over this one: unregistering this one leaves it.
  ASSERT_EQ(ComRegSetValue((clsid + "\\InprocServer32").c_str(), nullptr, "/opt/other/tester.so"),
            S_OK);
  ASSERT_EQ(ComRegSetValue(library.c_str(), nullptr, "/opt/other/tester.so"), S_OK);
  // Still S_OK: finding the class taken over by another module is not an error. The ProgID has to
  // survive as well, or the other module's class could no longer be found by name.
  ASSERT_EQ(Unregister(), S_OK);
  EXPECT_EQ(Get(clsid + "\\InprocServer32"), "/opt/other/tester.so");
  EXPECT_EQ(Get("TesterLib.Tester\\CLSID"), clsid.substr(6));
  EXPECT_EQ(Get(library), "/opt/other/tester.so");

  // Back to this module: unregistering removes it.
  ASSERT_EQ(ComRegSetValue((clsid + "\\InprocServer32").c_str(), nullptr, module.c_str()), S_OK);
  ASSERT_EQ(ComRegSetValue(library.c_str(), nullptr, module.c_str()), S_OK);
  ASSERT_EQ(Unregister(), S_OK);
  EXPECT_EQ(Get(clsid), "<missing>");
  EXPECT_EQ(Get("TesterLib.Tester\\CLSID"), "<missing>");
  EXPECT_EQ(Get(library), "<missing>");
}

TEST_F(Creation, ByProgIdThroughTheFactory) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"testerlib.tester", &clsid), S_OK) << "ProgIDs ignore case";
  EXPECT_TRUE(IsEqualGUID(clsid, kTesterClsid));
  LPOLESTR prog_id = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(clsid, &prog_id), S_OK);
  // The lookup ignored case, but the way back gives the spelling that was registered.
  EXPECT_EQ(std::u16string(prog_id), u"TesterLib.Tester");
  CoTaskMemFree(prog_id);

  IDispatch* dispatch = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&dispatch)),
            S_OK);
  // No QueryInterface is needed: ITester extends IDispatch, so the dual interface's own slots
  // follow in the same vtable.
  auto* tester = static_cast<ITester*>(dispatch);
  VARIANT_BOOL flag = 0;
  // A null BSTR counts as an empty string in COM. The flag starts at 0, so VARIANT_TRUE can only
  // have come from the call.
  EXPECT_EQ(tester->Check(nullptr, VARIANT_TRUE, &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // Zero shows that creation left no reference behind besides the one handed to the caller.
  EXPECT_EQ(dispatch->Release(), 0u);
}

TEST_F(Creation, UnknownNamesAndClasses) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"No.Such", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B03}", &clsid),
            CO_E_CLASSSTRING)
      << "a ProgID is a single key name";
  // Written as a string this is {00000001-0002-0003-0405-060708090A0B}, the key used below. The
  // three failures come from successive stages: no registration, a module that refuses the class,
  // and a module file that cannot be loaded.
  const CLSID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Starts as a non-null pointer, so the null check below proves that the failing call cleared it.
  void* object = &clsid;
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // A class the registry sends to the module but the module does not have.
  ASSERT_EQ(ComRegSetValue("CLSID\\{00000001-0002-0003-0405-060708090A0B}\\InprocServer32", nullptr,
                           VANTRY_TEST_MODULE),
            S_OK);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(ComRegSetValue("CLSID\\{00000001-0002-0003-0405-060708090A0B}\\InprocServer32", nullptr,
                           "/nonexistent/module.so"),
            S_OK);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_DLLNOTFOUND);
}

TEST_F(Creation, FactoryRefusesAggregationAndOtherInterfaces) {
  IClassFactory* raw = nullptr;
  ASSERT_EQ(CoGetClassObject(kTesterClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&raw)),
            S_OK);
  const Ref<IClassFactory> factory(raw);
  // Aggregation is refused for any outer object, so the factory itself serves as one.
  IUnknown* outer = factory.get();
  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  // Here the class is right but the object lacks the interface. The output must stay null, and the
  // object made for the attempt must not outlive it.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITypeLib, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoGetClassObject(kTesterClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IDispatch, &object),
            E_NOINTERFACE);
}

TEST_F(Creation, ModuleStaysLoadedWhileObjectsOrLocksLive) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(kTesterClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // From here only the instance and the lock hold the module. They are then given up one at a
  // time, to show that each is enough on its own.
  factory->Release();

  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(ModuleLoaded()) << "an instance and a lock live";
  object->Release();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(ModuleLoaded()) << "the lock lives";

  // The lock outlived the factory that took it, so a new factory is needed to undo it; the count
  // belongs to the module, not to one factory object.
  ASSERT_EQ(CoGetClassObject(kTesterClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // The one lock is already undone. Refusing this call keeps the count from falling below zero,
  // where it could hide a later lock.
  EXPECT_EQ(factory->LockServer(FALSE), E_UNEXPECTED) << "an unmatched unlock is refused";
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(ModuleLoaded()) << "the factory itself lives";
  EXPECT_EQ(factory->Release(), 0u);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(ModuleLoaded()) << "nothing lives: unloaded";
}

// An idle module is unloaded only by a call that comes at least the delay after the first call
// that found it idle, with no class object handed out in between; the sleeps are at least the
// delay, so each outcome is certain.
TEST_F(Creation, IdleModulesAreUnloadedOnlyAfterTheDelay) {
  // Loads the module if necessary and leaves it idle, with the factory already released.
  const auto use = [] {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kTesterClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->Release();
  };
  use();
  CoFreeUnusedLibraries();
  CoFreeUnusedLibrariesEx(INFINITE, 0);
  CoFreeUnusedLibrariesEx(60000, 0);
  EXPECT_TRUE(ModuleLoaded()) << "idle for less than the default delay and a minute";
  CoFreeUnusedLibrariesEx(0, 1);
  EXPECT_TRUE(ModuleLoaded()) << "a reserved value other than 0 does nothing";

  constexpr DWORD kDelay = 20;
  const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kDelay + 5)); };
  // Should the calls above have taken longer than the delay, this one may already unload the
  // module; use() then loads it again and the outcome is the same.
  CoFreeUnusedLibrariesEx(kDelay, 0);  // a candidate since the first call
  wait();
  use();  // used again: the time starts anew at the next idle answer
  wait();
  // Counting from the call above, this one comes after about 50 ms, well over the delay of 20, yet
  // must not unload: use() at about 25 ms discarded the old start. Idle time counts from here, and
  // the next call, 25 ms later, unloads.
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_TRUE(ModuleLoaded()) << "a candidate again only since this call";
  wait();
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_FALSE(ModuleLoaded()) << "idle for the delay: unloaded";
}

TEST_F(Creation, ModulesSideBySideKeepTheirOwnTypeInfo) {
  // The loader tells modules apart by file, so a copy under another name is loaded separately,
  // with its own code and static data, although its class and library have the same GUIDs.
  const std::string copy = folder() + "/TesterBase.so";
  std::filesystem::copy_file(VANTRY_TEST_MODULE, copy);
  void* first = ::dlopen(VANTRY_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  void* second = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(first, nullptr) << ::dlerror();
  ASSERT_NE(second, nullptr) << ::dlerror();
  Ref<IDispatch> objects[] = {NewFrom(first), NewFrom(first), NewFrom(second)};
  for (const Ref<IDispatch>& object : objects) {
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(JoinByInvoke(object.get()), u"a|b|c");
  }
  const Ref<ITypeInfo> first_info = TypeInfoOf(objects[0].get());
  EXPECT_EQ(TypeInfoOf(objects[1].get()), first_info) << "one module's objects share its type info";
  // Both infos stay referenced to the end of the test, even after the copy is closed, so the third
  // info cannot reuse an address and the pointer comparisons stay meaningful.
  const Ref<ITypeInfo> second_info = TypeInfoOf(objects[2].get());
  EXPECT_NE(second_info, first_info) << "each module file has its own library";

  // Another file loaded once the copy is gone, perhaps at the copy's address, is looked up anew.
  objects[2].reset();
  ::dlclose(second);
  const std::string other = folder() + "/TesterOther.so";
  // The module must be closed before this: a rename keeps the same file, and the loader would
  // return the module already loaded instead of loading it anew.
  std::filesystem::rename(copy, other);
  void* third = ::dlopen(other.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(third, nullptr) << ::dlerror();
  const Ref<IDispatch> object = NewFrom(third);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(JoinByInvoke(object.get()), u"a|b|c");
  const Ref<ITypeInfo> third_info = TypeInfoOf(object.get());
  EXPECT_NE(third_info, second_info);
  EXPECT_NE(third_info, first_info);

  // Released before the dlclose, since releasing an object runs code inside its module.
  for (Ref<IDispatch>& held : objects) held.reset();
  ::dlclose(first);
}

// The client returns the number of the failing step, so a failure names it: 3 is a failed Join
// call, 4 a Join with the wrong text.
TEST_F(Creation, CClientCallsByVtable) { EXPECT_EQ(RunCClient(), 0); }

TEST_F(Creation, TheLastRegisteredModuleServesNewInstances) {
  // A second deliverable built from the same sources, under its own file name.
  const std::string copy = folder() + "/TesterBase.so";
  std::filesystem::copy_file(VANTRY_TEST_MODULE, copy);
  void* module = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto* register_server = reinterpret_cast<HRESULT (*)()>(::dlsym(module, "DllRegisterServer"));
  // The fixture has already registered the first module under the same CLSID; this registration
  // has to replace its paths.
  ASSERT_EQ(register_server(), S_OK);
  ::dlclose(module);
  EXPECT_EQ(Get("CLSID\\{6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B03}\\InprocServer32"), copy);
  EXPECT_EQ(Get("TypeLib\\{6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B01}\\1.0\\0\\linux64"), copy);

  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kTesterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  // An object begins with its vtable pointer, and the vtable lies in the module that defines the
  // class, so dladdr on that address names the file that served the object.
  Dl_info info{};
  // The object's code is in the module that serves it.
  ASSERT_NE(::dladdr(*reinterpret_cast<void**>(object), &info), 0);
  EXPECT_EQ(std::filesystem::path(info.dli_fname).filename(), "TesterBase.so");
  EXPECT_FALSE(ModuleLoaded()) << "the first module was not loaded for it";
  object->Release();
}

}  // namespace
