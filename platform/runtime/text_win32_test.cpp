// The Win32 text routines at the edges of ill-formed UTF-8: the system's conversions see only
// the well-formed runs, and each ill-formed sequence counts as one replaced character, as the
// routines' contract says on every platform.
#include <gtest/gtest.h>

#include "platform/runtime/text.h"
#include "platform/runtime/utf8_scan.h"

namespace vantry::runtime {
namespace {

TEST(Utf8Scan, IllFormedSequencesEndAtTheirMaximalSubpart) {
  const struct {
    std::string text;
    std::size_t well_formed, ill_formed;  // the well-formed start, then the bad sequence after it
  } cases[] = {
      {"ab", 2, 0},
      {"a\xE2\x82", 1, 2},                 // a truncated euro sign is one sequence
      {"\xE2\x82\xAC\xF0\x9F\x98", 3, 3},  // a truncated emoji
      {"\xED\xA0\x80", 0, 1},              // an encoded surrogate: ED alone, then A0, then 80
      {"\xC0\xAF", 0, 1},                  // an overlong form
      {"\xF4\x90\x80\x80", 0, 1},          // past U+10FFFF
      {"\xE0\x9F\x80", 0, 1},              // an overlong three-byte form
      {"\xC3\xA9\xFF", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(WellFormedLength(c.text), c.well_formed);
    if (c.ill_formed != 0) {
      EXPECT_EQ(IllFormedLength(c.text.substr(c.well_formed)), c.ill_formed);
    }
  }
}

TEST(Win32Text, ConversionsReplaceEachIllFormedSequenceOnce) {
  EXPECT_EQ(ToNarrow("a\xE2\x82z"), "a?z");
  EXPECT_EQ(ToNarrow("\xF0\x9F\x98\xF0\x9F\x98\x80"), "?\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82\xAC\xE2\x82"), u"\u20AC\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(u"a\xDC00\xD83D\xDE00\xD800"), "a\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16(""), u"");
  EXPECT_EQ(Utf16ToUtf8(u""), "");
}

TEST(Win32Text, LowerCasingKeepsBadBytesBetweenLetters) {
  EXPECT_EQ(LowerCase("\xC3\x84\xFF\xC3\x96Z\xE2\x82"), "\xC3\xA4\xFF\xC3\xB6z\xE2\x82");
  EXPECT_EQ(LowerCase("\xD0\x94\xD0\x96"), "\xD0\xB4\xD0\xB6");  // Cyrillic
  EXPECT_EQ(LowerCase("\xE2\x82\xAC"), "\xE2\x82\xAC");          // no letter
}

}  // namespace
}  // namespace vantry::runtime
