// A client that uses the component hard leaves nothing behind: every instance, factory, error
// object, type information and text it was handed is released, the module may unload, and the
// heap holds no more than before. Under the sanitizer build the leak checker watches the same.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tests/component_fixture.h"
#include "tests/reliability/child_process.h"
#include "tools/common/com_client.h"
#include "vantry/client.hpp"
#include "vantry/vantry.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator replaces malloc's; it reports its own figure (declared here, as
// GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vantry::testing {
namespace {

using tools::Variant;

// Instances used and released on threads of their own while another thread unloads idle
// modules: each last Release races the unloading, and the thread releasing still runs the end of
// Release in the module after the count has fallen. The unload delay covers that: with a delay
// far shorter than the default (so that the module does go whenever the users pause) nothing may
// crash or hang. Run in a child whose only hold on the module is the runtime's, so that unloading
// really unmaps it.
TEST(ComponentUnload, LastReleaseRacingDelayedUnloadingNeitherCrashesNorHangs) {
  // Another test of this process may have loaded the module for good (ctest runs each alone).
  if (void* pinned = dlopen(kVantryModule.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(pinned);
    GTEST_SKIP() << "the module is held loaded by an earlier test of this process";
  }
  TempDir dir;
  setenv("COM_REGISTRY", dir.File("registry").c_str(), 1);
  // A document big enough that freeing it takes a while after the count has fallen.
  std::string xml = "<vantry><app><sec>";
  for (int i = 0; i < 2000; ++i)
    xml += "<k" + std::to_string(i) + ">v</k" + std::to_string(i) + ">";
  WriteFile(dir.File("settings.xml"), xml + "</sec></app></vantry>");

  const reliability::ChildExit exit = reliability::RunInChild(
      [&] {
        void* module = dlopen(kVantryModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return 2;
        const auto register_server =
            reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
        if (register_server == nullptr || register_server() != S_OK) return 2;
        dlclose(module);
        CLSID clsid{};
        if (CLSIDFromProgID(u"Vantry.cVantry", &clsid) != S_OK) return 2;

        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        std::thread unloader([&] {
          while (!done) {
            CoFreeUnusedLibrariesEx(5, 0);
            std::this_thread::yield();
          }
        });
        std::vector<std::thread> users;
        for (int t = 0; t < 4; ++t) {
          users.emplace_back([&] {
            const Bstr file(dir.File("settings.xml")), app("app"), section("sec"), key("k1999");
            for (int round = 0; round < 150; ++round) {
              _cVantry* store = nullptr;
              VARIANT_BOOL opened = VARIANT_FALSE;
              Bstr value;
              if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__cVantry,
                                   reinterpret_cast<void**>(&store)) != S_OK ||
                  store->OpenXMLFile(file.get(), VARIANT_FALSE, &opened) != S_OK ||
                  store->GetSetting(app.get(), section.get(), key.get(), nullptr, value.Put()) !=
                      S_OK ||
                  value.str() != "v") {
                ++failures;
              }
              if (store != nullptr) store->Release();
            }
          });
        }
        for (std::thread& user : users) user.join();
        // Idle for longer than the delay, the module goes by the unloader's next call.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
        unloader.join();
        void* still = dlopen(kVantryModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (still != nullptr) dlclose(still);
        return failures == 0 && still == nullptr ? 0 : 1;
      },
      60);
  EXPECT_TRUE(exit.exited && exit.exit_code == 0) << exit.Describe();
}

// Bytes the heap has handed out and not had back.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

HRESULT Invoke(IDispatch* dispatch, DISPID id, std::vector<Variant>& args, VARIANT* result,
               EXCEPINFO* excep_info) {
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  UINT arg_err = 0;
  return dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, excep_info, &arg_err);
}

class ComponentCounts : public ComponentTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterModule(kVantryModule), S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"Vantry.cVantry", &clsid_), S_OK);
  }

  // One client session over every path that hands out an object or a text: creation, open,
  // write and read by vtable and by dispatch id, a failing open with its error information and
  // EXCEPINFO, names to ids, the type information.
  void UseOnce(int round) {
    ComPtr<_cVantry> store;
    ASSERT_EQ(
        CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID__cVantry, store.PutVoid()),
        S_OK);
    Bstr file(dir_.File("settings.xml")), missing(dir_.File("missing.xml"));
    Bstr app(" App "), section("Window"), key("left"), value("v" + std::to_string(round));
    VARIANT_BOOL opened = VARIANT_FALSE;
    ASSERT_EQ(store->OpenXMLFile(file.get(), VARIANT_TRUE, &opened), S_OK);
    ASSERT_EQ(store->SaveSetting(app.get(), section.get(), key.get(), value.get()), S_OK);
    Bstr read;
    ASSERT_EQ(store->GetSetting(app.get(), section.get(), key.get(), nullptr, read.Put()), S_OK);
    EXPECT_EQ(read.str(), "v" + std::to_string(round));

    EXPECT_NE(store->OpenXMLFile(missing.get(), VARIANT_FALSE, &opened), S_OK);
    ComPtr<IErrorInfo> error;
    ASSERT_EQ(GetErrorInfo(0, error.Put()), S_OK);
    Bstr description;
    error->GetDescription(description.Put());
    EXPECT_FALSE(description.str().empty());

    std::vector<Variant> open_args;
    open_args.push_back(Variant::Text(dir_.File("missing.xml")));
    open_args.push_back(Variant::Bool(false));
    Variant result;
    EXCEPINFO excep{};
    EXPECT_EQ(Invoke(store.get(), DISPID_VANTRY_OPENXMLFILE, open_args, result.get(), &excep),
              DISP_E_EXCEPTION);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);

    std::vector<Variant> get_args;
    for (const char* text : {"app", "window", "left", "default"}) {
      get_args.push_back(Variant::Text(text));
    }
    Variant got;
    EXPECT_EQ(Invoke(store.get(), DISPID_VANTRY_GETSETTING, get_args, got.get(), nullptr), S_OK);

    OLECHAR name[] = u"savesetting";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(store->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    ComPtr<ITypeInfo> type_info;
    EXPECT_EQ(store->GetTypeInfo(0, 0, type_info.Put()), S_OK);
  }

  CLSID clsid_{};
};

TEST_F(ComponentCounts, EveryObjectAndTextIsReleasedAfterHeavyUse) {
  // The first sessions fill what lives for the process: the loaded module, its type library,
  // libxml2's and the runtime's tables.
  for (int round = 0; round < 20; ++round) UseOnce(round);
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t before = HeapInUse();
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) UseOnce(round);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(ModuleCanUnloadNow(kVantryModule), S_OK) << "an object is still alive";
  const std::size_t after = HeapInUse();
  // One text of the smallest size left per session would be 32 bytes or more each time.
  EXPECT_LT(static_cast<long>(after) - static_cast<long>(before), kRounds * 8L)
      << "the heap grew by " << (after - before) << " bytes over " << kRounds << " sessions";
  std::printf("[ figures  ] %d client sessions; heap in use changed by %ld bytes\n", kRounds,
              static_cast<long>(after) - static_cast<long>(before));
}

}  // namespace
}  // namespace vantry::testing
