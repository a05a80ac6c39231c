// Case mapping and the encoding conversions, on tables of awkward text.
#include "platform/runtime/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/runtime/lower_case.h"
#include "platform/runtime/utf8_scan.h"

namespace vantry::runtime {
namespace {

TEST(LowerCase, MapsLettersOnlyAndKeepsBadBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"MyApp", "myapp"},
      {"WINDOW 1/Left_X", "window 1/left_x"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},          // Ä
      {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"},  // ΣΩ, no final-sigma rule
      {"\xC3\x9F", "\xC3\x9F"},                  // ß has no simple lower form change
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},
      {"@AZ[`az{@AZ[`az{", "@az[`az{@az[`az{"},      // the letters' neighbours, word by word
      {"ABCDEFGHIJ\xC3\x84", "abcdefghij\xC3\xA4"},  // a word of ASCII, then decoding
      {"Ab\xC3\x84"
       "Cd\xFF",
       "ab\xC3\xA4"
       "cd\xFF"},  // ASCII, then decoding from the first other byte
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(LowerCase(c.in), c.out);
    std::string appended = "/X/";
    AppendLowerCase(appended, c.in);
    EXPECT_EQ(appended, "/X/" + c.out);
  }
}

// The letters where case mappings part ways (locale rules, full against simple mappings, letters
// newer than a system's tables, the invariant locale of one system against another): every build
// maps each the same way, the way earlier Linux builds stored them.
TEST(LowerCase, OneMappingOnEveryPlatform) {
  const struct {
    char32_t letter, lower;
    const char* what;
  } cases[] = {
      {0x0049, 0x0069, "I: i, never the dotless i of a Turkish locale"},
      {0x0130, 0x0069, "capital I with dot above: i (simple mapping, no combining dot)"},
      {0x0131, 0x0131, "dotless i is small already"},
      {0x1E9E, 0x00DF, "capital sharp s: sharp s"},
      {0x00DF, 0x00DF, "sharp s stays (its upper case is the full mapping SS)"},
      {0x03A3, 0x03C3, "capital sigma: sigma, with no final-sigma rule"},
      {0x03C2, 0x03C2, "final sigma stays"},
      {0x03F4, 0x03B8, "capital theta symbol: theta"},
      {0x01C4, 0x01C6, "capital DZ with caron: its small digraph"},
      {0x01C5, 0x01C6, "title-case Dz with caron: the small digraph too"},
      {0x01F2, 0x01F3, "title-case Dz"},
      {0x1F88, 0x1F80, "title-case alpha with psili and prosgegrammeni"},
      {0x2126, 0x03C9, "ohm sign: omega"},
      {0x212A, 0x006B, "kelvin sign: k"},
      {0x212B, 0x00E5, "angstrom sign: a with ring"},
      {0x13A0, 0xAB70, "Cherokee A: its small letter (Unicode 8)"},
      {0x13F0, 0x13F8, "Cherokee YE"},
      {0xAB70, 0xAB70, "Cherokee small a stays"},
      {0x1C90, 0x10D0, "Georgian Mtavruli an: Mkhedruli an (Unicode 11)"},
      {0x10A0, 0x2D00, "Georgian Asomtavruli an: Nuskhuri an"},
      {0x10D0, 0x10D0, "Georgian Mkhedruli an stays"},
      {0x10400, 0x10428, "Deseret long I, past the 16-bit range"},
      {0x1E900, 0x1E922, "Adlam alif"},
      {0x2C2F, 0x2C5F, "Glagolitic caudate chrivi (Unicode 14)"},
      {0x24B6, 0x24D0, "circled A"},
      {0xFF21, 0xFF41, "fullwidth A"},
      {0x20AC, 0x20AC, "euro sign: no letter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SimpleLowerCase(c.letter), c.lower);
    std::string name = "Key";
    std::string lowered = "key";
    AppendUtf8(name, c.letter);
    AppendUtf8(lowered, c.lower);
    name += "Z\xC3\x84";
    lowered += "z\xC3\xA4";
    EXPECT_EQ(LowerCase(name), lowered);
  }
  EXPECT_EQ(LowerCaseUnicodeVersion(), "15.0");
}

TEST(QuotedForMessage, ShowsLongTextAsItsStartAndLength) {
  EXPECT_EQ(QuotedForMessage("My App"), "'My App'");
  EXPECT_EQ(QuotedForMessage(std::string(80, 'k')), "'" + std::string(80, 'k') + "'");
  EXPECT_EQ(QuotedForMessage(std::string(60000, 'k')),
            "'" + std::string(40, 'k') + "...' (60000 bytes)");
  // The start ends before a character the cut would split.
  EXPECT_EQ(QuotedForMessage(std::string(39, 'k') + "\xC3\x84" + std::string(60, 'k')),
            "'" + std::string(39, 'k') + "...' (101 bytes)");
  std::string umlauts;
  for (int i = 0; i < 50; ++i) umlauts += "\xC3\x84";
  EXPECT_EQ(QuotedForMessage(umlauts), "'" + umlauts.substr(0, 40) + "...' (100 bytes)");
}

TEST(TrimSpaces, RemovesOuterSpacesOnly) {
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_EQ(TrimSpaces(""), "");
}

TEST(ToNarrow, ReplacesIllFormedSequencesOnly) {
  EXPECT_EQ(ToNarrow("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(ToNarrow("a\xFF"
                     "b"),
            "a?b");
  EXPECT_EQ(ToNarrow("\xED\xA0\x80"), "???");  // an encoded surrogate is not UTF-8
}

TEST(IllFormedText, FindsTheFirstBadUnit) {
  constexpr auto kSound = std::string_view::npos;
  const std::pair<std::string, std::size_t> utf8[] = {
      {"", kSound},
      {"a\xC3\xA9\xF0\x9F\x98\x80", kSound},
      {"ab\xFF"
       "cd",
       2},
      {"\xC3", 0},              // cut short
      {"a\xC0\xAF", 1},         // overlong
      {"a\xED\xA0\x80", 1},     // an encoded surrogate
      {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"ok\xE2\x82", 2},
  };
  for (const auto& [text, bad] : utf8) {
    EXPECT_EQ(FindIllFormedUtf8(text), bad) << text;
  }
  const std::pair<std::u16string, std::size_t> utf16[] = {
      {u"", kSound},
      {u"a\U0001F600b", kSound},
      {std::u16string{u'a', char16_t{0xD800}}, 1},
      {std::u16string{char16_t{0xDC00}, u'a'}, 0},
      {std::u16string{u'a', char16_t{0xD800}, u'b'}, 1},
      {std::u16string{char16_t{0xD83D}, char16_t{0xDE00}, char16_t{0xDE00}}, 2},
  };
  for (const auto& [text, bad] : utf16) {
    EXPECT_EQ(FindIllFormedUtf16(text), bad) << text.size();
  }
}

TEST(AsciiLength, CountsTheLeadingAsciiUnits) {
  const std::string long_ascii(37, 'a');
  EXPECT_EQ(AsciiLength(std::string_view()), 0u);
  EXPECT_EQ(AsciiLength(long_ascii), 37u);
  EXPECT_EQ(AsciiLength(long_ascii + "\x7F\xC3\xA9" + long_ascii), 38u);
  EXPECT_EQ(AsciiLength(std::string_view("abcdefghijk\x80")), 11u);
  EXPECT_EQ(AsciiLength(std::u16string_view()), 0u);
  EXPECT_EQ(AsciiLength(std::u16string(37, u'a')), 37u);
  // A unit above 0x7F in any of its bytes ends the run, wherever it lies in a word.
  for (const char16_t unit :
       {char16_t{0x80}, char16_t{0xFF}, char16_t{0x100}, char16_t{0xD800}, char16_t{0xFFFF}}) {
    for (std::size_t at = 0; at < 9; ++at) {
      std::u16string text(9, u'z');
      text[at] = unit;
      EXPECT_EQ(AsciiLength(text), at);
    }
  }
}

TEST(CopyIfAscii, CopiesAsciiAndRefusesAnyOtherUnitWhereverItLies) {
  const std::string narrow = "Key_\x7F-0123456789";
  std::u16string widened(narrow.size(), u'?');
  EXPECT_TRUE(CopyIfAscii(narrow, widened.data()));
  EXPECT_EQ(widened, u"Key_\x7F-0123456789");
  std::string narrowed(widened.size(), '?');
  EXPECT_TRUE(CopyIfAscii(widened, narrowed.data()));
  EXPECT_EQ(narrowed, narrow);
  EXPECT_TRUE(CopyIfAscii(std::string_view(), static_cast<char16_t*>(nullptr)));
  // A unit above 0x7F in either of its bytes, first, inside or last: a 0x100 would narrow to NUL.
  for (const char16_t unit :
       {char16_t{0x80}, char16_t{0x100}, char16_t{0xD800}, char16_t{0xFFFF}}) {
    for (const std::size_t at : {0u, 4u, 16u}) {
      SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(unit) << " at " << at);
      std::u16string wide(17, u'z');
      wide[at] = unit;
      std::string out(wide.size(), '?');
      EXPECT_FALSE(CopyIfAscii(wide, out.data()));
      std::string bytes(17, 'z');
      bytes[at] = static_cast<char>(0x80 | (unit & 0x7F));
      std::u16string out16(bytes.size(), u'?');
      EXPECT_FALSE(CopyIfAscii(bytes, out16.data()));
    }
  }
}

TEST(Utf16, RoundTripsAndReplacesLoneSurrogates) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é, an emoji beyond the BMP
  EXPECT_EQ(Utf8ToUtf16(text), u"a\u00E9\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantry::runtime
