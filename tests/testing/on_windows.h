// Test helper: whether the tests run in the Windows build, where the platform's own services
// answer some cases otherwise than ours. Such a test skips there with the reason beside it:
//   if (testing::kOnWindows) GTEST_SKIP() << "the object writes <k/> for empty text";
// docs/windows.md lists them. Tests only.
#pragma once

namespace vantry::testing {

// Set by the build of the test helpers (VANTRY_TESTS_ON_WINDOWS, 0 or 1).
inline constexpr bool kOnWindows = VANTRY_TESTS_ON_WINDOWS != 0;

}  // namespace vantry::testing
