// Text crossing the boundary keeps every character, in both directions, and text that is not
// well-formed is refused rather than repaired.
#include "server/bstr_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/raised_error.h"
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
    EXPECT_EQ(ArgumentText(bstr, "M", "a"), text);
    SysFreeString(bstr);
  }
  EXPECT_EQ(Utf8FromBstr(nullptr), "");
}

TEST(BstrText, IllFormedTextIsRefused) {
  for (const std::u16string& wide :
       {std::u16string{u'a', char16_t{0xD800}, u'b'}, std::u16string{char16_t{0xDC00}}}) {
    BSTR bstr = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                                  static_cast<UINT>(wide.size()));
    EXPECT_EQ(Utf8FromBstr(bstr), std::nullopt);
    try {
      ArgumentText(bstr, "OpenXMLFile", "a_sFilename");
      ADD_FAILURE() << "an unpaired surrogate was accepted";
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Number, 5);
      EXPECT_EQ(error.Source, "OpenXMLFile");
      EXPECT_NE(error.Description.find("a_sFilename"), std::string::npos) << error.Description;
    }
    SysFreeString(bstr);
  }
  EXPECT_THROW(SysFreeString(BstrFromUtf8("ab\xFF"
                                          "cd")),
               runtime::RaisedError);
}

}  // namespace
}  // namespace vantry::server
