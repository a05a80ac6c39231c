// Text crossing the boundary keeps every character, in both directions.
#include "server/bstr_text.h"

#include <gtest/gtest.h>

#include <string>

#include "vantry/com_api.h"

namespace vantry::server {
namespace {

TEST(BstrText, RoundTripsKeepEveryCharacter) {
  const std::string cases[] = {"", "plain", "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x98\x80",
                               std::string("a\0b", 3), "  spaced  "};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    BSTR bstr = BstrFromUtf8(text);
    ASSERT_NE(bstr, nullptr);  // even the empty text: clients may read it without a null check
    EXPECT_EQ(Utf8FromBstr(bstr), text);
    SysFreeString(bstr);
  }
}

TEST(BstrText, NullIsTheEmptyTextAndBadInputIsReplaced) {
  EXPECT_EQ(Utf8FromBstr(nullptr), "");
  OLECHAR lone_surrogate[] = {u'a', 0xD800, u'b', 0};
  BSTR bstr = SysAllocString(lone_surrogate);
  EXPECT_EQ(Utf8FromBstr(bstr),
            "a\xEF\xBF\xBD"
            "b");
  SysFreeString(bstr);
}

}  // namespace
}  // namespace vantry::server
