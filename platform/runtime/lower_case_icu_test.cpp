// The compiled-in lower-case table against the ICU this Linux build links: every code point maps
// as ICU's simple lower case does, so names stored by earlier Linux builds (which asked ICU) are
// still found. Only where ICU speaks the table's Unicode version.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <string>

#include "platform/runtime/lower_case.h"

namespace vantry::runtime {
namespace {

TEST(SimpleLowerCase, AgreesWithIcuOnEveryCodePoint) {
  if (LowerCaseUnicodeVersion() != U_UNICODE_VERSION) {
    GTEST_SKIP() << "table of Unicode " << LowerCaseUnicodeVersion() << ", ICU of "
                 << U_UNICODE_VERSION;
  }
  int differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const auto expected = static_cast<char32_t>(u_tolower(c));
    if (SimpleLowerCase(static_cast<char32_t>(c)) != expected && ++differences <= 10) {
      ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace vantry::runtime
