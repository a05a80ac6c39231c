// Windows test programs join a single-threaded apartment before their first test, as every
// client of the component does, so the platform's objects can be created. Linked into each test
// program of the Windows builds (beside GoogleTest's main).
#include <objbase.h>

#include <gtest/gtest.h>

namespace {

class ComApartment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override { ::CoUninitialize(); }
};

// GoogleTest owns the environment from here on.
const auto* const kApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);

}  // namespace
