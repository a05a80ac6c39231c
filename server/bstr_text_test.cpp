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
  // The third case mixes two-, three- and four-byte sequences, the last of which needs a surrogate
  // pair in UTF-16. The explicit length 3 keeps the NUL and the "b" after it.
  const std::string cases[] = {"", "plain", "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x98\x80",
                               std::string("a\0b", 3), "  spaced  "};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    BSTR bstr = BstrFromUtf8(text);
    ASSERT_NE(bstr, nullptr);  // even the empty text: clients may read it without a null check
    // Both sides compare by full length, so a conversion that stopped at the embedded NUL would
    // yield "a" and fail.
    EXPECT_EQ(Utf8FromBstr(bstr), text);
    EXPECT_EQ(ArgumentText(bstr, "M", "a"), text);
    SysFreeString(bstr);
  }
  EXPECT_EQ(Utf8FromBstr(nullptr), "");
}

TEST(BstrText, IllFormedTextIsRefused) {
  // 0xD800 must be followed by a low surrogate but meets 'b'; 0xDC00 has no high surrogate before
  // it.
  const std::u16string lone[] = {{u'a', char16_t{0xD800}, u'b'}, {char16_t{0xDC00}}};
  // SysAllocStringLen counts units and SysAllocStringByteLen bytes, so 3 means six bytes in the
  // first row but one and a half units in the third.
  const struct {
    BSTR bstr;
    const char* fault;
  } cases[] = {
      {SysAllocStringLen(reinterpret_cast<const OLECHAR*>(lone[0].data()), 3),
       "unpaired surrogate 0xD800 at position 1"},
      {SysAllocStringLen(reinterpret_cast<const OLECHAR*>(lone[1].data()), 1),
       "unpaired surrogate 0xDC00"},
      {SysAllocStringByteLen("abc", 3), "an odd number of bytes (3)"},  // never cut to "ab"
      {SysAllocStringByteLen("a", 1), "an odd number of bytes (1)"},
  };
  for (const auto& [bstr, fault] : cases) {
    SCOPED_TRACE(fault);
    EXPECT_EQ(Utf8FromBstr(bstr), std::nullopt);
    try {
      ArgumentText(bstr, "OpenXMLFile", "a_sFilename");
      ADD_FAILURE() << "an unpaired surrogate was accepted";
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Number, 5);
      EXPECT_EQ(error.Source, "OpenXMLFile");
      EXPECT_NE(error.Description.find("a_sFilename"), std::string::npos) << error.Description;
      EXPECT_NE(error.Description.find(fault), std::string::npos) << error.Description;
    }
    SysFreeString(bstr);
  }
  // The literal is split because a \x escape takes every hex digit after it, "cd" included. 0xFF
  // never occurs in UTF-8.
  EXPECT_THROW(SysFreeString(BstrFromUtf8("ab\xFF"
                                          "cd")),
               runtime::RaisedError);
}

}  // namespace
}  // namespace vantry::server
