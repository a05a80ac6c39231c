// BSTR allocation and lengths, the null BSTR as the empty text, and the UTF-8 conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vantry/com_api.h"

namespace {

TEST(Bstr, LengthPrefixTerminatorAndEmbeddedNuls) {
  const char16_t text[] = u"ab\0cd";
  BSTR b = SysAllocStringLen(text, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  std::uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 10u) << "the 32-bit prefix holds the byte length";
  EXPECT_EQ(b[5], u'\0') << "a NUL follows the text";
  EXPECT_EQ(std::u16string(b, 5), std::u16string(text, 5));
  SysFreeString(b);
}

TEST(Bstr, NullIsTheEmptyText) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  char* utf8 = ComBstrToUtf8(nullptr);
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "");
  CoTaskMemFree(utf8);
  // An allocated empty text is not null but has length 0.
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, ZeroedAllocationAndByteLengths) {
  BSTR zeroed = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 3u);
  EXPECT_EQ(zeroed[0], 0);
  SysFreeString(zeroed);
  BSTR odd = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);
}

TEST(Bstr, Utf8RoundTrip) {
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80";  // a letter with accent, an emoji
  BSTR b = ComBstrFromUtf8(text.data(), text.size());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 7u) << "the emoji takes two UTF-16 units";
  char* back = ComBstrToUtf8(b);
  EXPECT_EQ(std::string(back), text);
  CoTaskMemFree(back);
  SysFreeString(b);
}

}  // namespace
