// The deliverables as modules: their class factory and unloading, self-registration (the last
// registration serves new instances) and their export lists.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "tests/component_fixture.h"
#include "vantry/client.hpp"
#include "vantry/vantry.h"

namespace vantry::testing {
namespace {

using GetClassObject = HRESULT (*)(REFCLSID, REFIID, PVOID*);

// Checks the two built modules from outside: through their entry points looked up by name, through
// the registry, and through their symbol tables. The fixture's tests either drive a class factory
// directly or register a module and let CoCreateInstance choose it, after which ServingModule
// tells whose code answers. The unloading test depends on nothing from the module being alive when
// it starts, so a test here must release what it creates. The export test needs no component setup
// and uses no fixture.
class ServerModule : public ComponentTest {};

// The module file whose code implements `object` (its vtable lies in that module).
std::string ServingModule(void* object) {
  // The first word of a COM object is its vtable pointer, and dladdr finds the loaded file that
  // address lies in. `object` must not be null. The "?" of a failed lookup equals no module path,
  // so a comparison then fails visibly.
  Dl_info info{};
  if (dladdr(*static_cast<void**>(object), &info) == 0 || info.dli_fname == nullptr) return "?";
  return info.dli_fname;
}

TEST_F(ServerModule, FactoryRefusesUnknownClassesAndAggregation) {
  auto get_class_object =
      reinterpret_cast<GetClassObject>(ModuleEntry(kVantryModule, "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  // Starts as a non-null value, so the null check below proves that the refusal itself cleared the
  // result.
  void* object = reinterpret_cast<void*>(1);
  // A well-formed id, but of an interface and not of a class.
  EXPECT_EQ(get_class_object(IID__cVantry, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(get_class_object(CLSID_cVantry, IID_IClassFactory, factory.PutVoid()), S_OK);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.PutVoid()), S_OK);
  ComPtr<IUnknown> inner;
  // `outer` is a live object and IUnknown is the one interface COM lets an aggregating caller ask
  // for, so nothing but the aggregation itself is left to refuse.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, inner.PutVoid()),
            CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(inner);
  ComPtr<IUnknown> other;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, other.PutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(other);
}

TEST_F(ServerModule, CanUnloadOnlyWhenNoInstanceFactoryOrLockLives) {
  auto get_class_object =
      reinterpret_cast<GetClassObject>(ModuleEntry(kVantryModule, "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  EXPECT_EQ(ModuleCanUnloadNow(kVantryModule), S_OK);

  // Raw pointers instead of ComPtr, because the test checks the count each Release returns and
  // depends on the order of the releases.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get_class_object(CLSID_cVantry, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(ModuleCanUnloadNow(kVantryModule), S_FALSE);  // the factory itself
  _cVantry* store = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID__cVantry, reinterpret_cast<void**>(&store)), S_OK);
  // A second reference to the same object: its releases below must return 1 and then 0.
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(store->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  // Taken before the factory goes, so that the lock outlives the factory it was made through.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(ModuleCanUnloadNow(kVantryModule), S_FALSE);  // the instance and the lock

  EXPECT_EQ(support->Release(), 1u);
  EXPECT_EQ(store->Release(), 0u);
  EXPECT_EQ(ModuleCanUnloadNow(kVantryModule), S_FALSE);  // the lock alone

  // The lock counts for the module and not for one factory, so a newly fetched factory can drop
  // it.
  ASSERT_EQ(get_class_object(CLSID_cVantry, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(ModuleCanUnloadNow(kVantryModule), S_OK);
}

TEST_F(ServerModule, LastRegistrationServesNewInstancesAndUnregisteringRemovesEverything) {
  const std::string clsid_key = "CLSID\\{979C4B8E-1AC9-411F-BDC8-56274AE83F72}";
  // Looked up again after unregistering: the class, its ProgID, two interfaces and the type
  // library.
  const std::string keys[] = {clsid_key, "Vantry.cVantry",
                              "Interface\\{DB0F1CDD-FD6C-4F11-A4E9-8D24045F7729}",
                              "Interface\\{513D2E4C-57DE-4C50-A8D1-829B63C728F3}",
                              "TypeLib\\{5A47C69C-0FCA-4FAB-AB92-5B329C24AAFE}\\1.1"};

  ASSERT_EQ(RegisterModule(kVantryModule), S_OK);
  EXPECT_EQ(RegistryValue(clsid_key + "\\InprocServer32"), kVantryModule);
  EXPECT_EQ(RegistryValue(clsid_key + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(RegistryValue("Vantry.cVantry\\CLSID"), "{979C4B8E-1AC9-411F-BDC8-56274AE83F72}");
  ComPtr<IDispatch> first;
  ASSERT_EQ(CoCreateInstance(CLSID_cVantry, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             first.PutVoid()),
            S_OK);
  EXPECT_EQ(ServingModule(first.get()), kVantryModule);

  // Registers over the first module without unregistering it, so the same keys must now name the
  // second.
  ASSERT_EQ(RegisterModule(kVantryBaseModule), S_OK);
  EXPECT_EQ(RegistryValue(clsid_key + "\\InprocServer32"), kVantryBaseModule);
  EXPECT_EQ(RegistryValue("TypeLib\\{5A47C69C-0FCA-4FAB-AB92-5B329C24AAFE}\\1.1\\0\\linux64"),
            kVantryBaseModule);
  CLSID clsid{};
  // Goes from ProgID to class id as a client would, so both lookups are seen to lead to the new
  // module.
  ASSERT_EQ(CLSIDFromProgID(u"Vantry.cVantry", &clsid), S_OK);
  ComPtr<IDispatch> second;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, second.PutVoid()),
            S_OK);
  EXPECT_EQ(ServingModule(second.get()), kVantryBaseModule);
  EXPECT_EQ(ServingModule(first.get()), kVantryModule);  // live instances stay where they are

  ASSERT_EQ(UnregisterModule(kVantryBaseModule), S_OK);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(RegistryValue(key), "<missing>");
  }
  EXPECT_EQ(CLSIDFromProgID(u"Vantry.cVantry", &clsid), CO_E_CLASSSTRING);
  ComPtr<IDispatch> third;
  // `first` and `second` are still held here, so a module that is loaded does not by itself keep
  // its class creatable.
  EXPECT_EQ(CoCreateInstance(CLSID_cVantry, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             third.PutVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST(ServerExports, EachModuleExportsTheFourEntryPointsOnly) {
  // Compared as whole sets, so an extra exported symbol fails the test just as a missing one does.
  const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject",
                                          "DllRegisterServer", "DllUnregisterServer"};
  for (const std::string& module : {kVantryModule, kVantryBaseModule}) {
    SCOPED_TRACE(module);
    const std::string command = "nm -D --defined-only --format=posix '" + module + "'";
    // pclose as the deleter also ends the pipe when an assertion leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    ASSERT_TRUE(pipe);
    std::set<std::string> exported;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
      const std::string text(line.data());
      // The posix format puts the name first, so the text before the first space is the symbol.
      exported.insert(text.substr(0, text.find(' ')));
    }
    EXPECT_EQ(exported, expected);
  }
}

}  // namespace
}  // namespace vantry::testing
