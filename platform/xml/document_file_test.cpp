// Tests of the document and its files: loads and their parse errors, what a save writes
// (encoding, declaration, white space, text), atomic replacement and its failures, and that the
// parser stays safe on hostile input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/attribute_count.h"
#include "platform/xml/document.h"
#include "tests/testing/on_windows.h"
#include "tests/testing/temp_dir.h"

namespace vantry::xml {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Writes XML files into a temporary folder, loads them through a Document, edits them and saves
// them, then compares the bytes on disk, the reloaded text, or the error reported. Most tests
// follow one path: LoadText puts a file in the folder and parses it, Key() finds the k element
// under the root, SetText changes it, and Save writes the result for ReadFile or a second Document
// to check. Failed loads are read from parse_error(), while failed saves are expected to raise a
// RaisedError. The folder and the document belong to one test, so no state passes between tests.
// FolderEntries shows whether a save left a temporary file behind.
class DocumentFile : public ::testing::Test {
 protected:
  // Loads `xml` from the file `name`; expects success.
  void LoadText(const std::string& xml, const std::string& name = "in.xml") {
    WriteFile(folder_.File(name), xml);
    // A fatal assertion in a helper ends the helper, not the test that called it, so a test
    // continues after a failed LoadText with a document that has no root. The parser's reason is
    // printed to explain such follow-on failures.
    ASSERT_TRUE(doc_->Load(folder_.File(name))) << doc_->parse_error().reason;
  }
  // Looks the node up afresh on each call, since a load replaces the tree and an older Node would
  // belong to the former content. The path accepts a root of whatever name, but needs a k directly
  // beneath it.
  Node Key() { return doc_->DocumentElement().SelectNodes("/*/k").at(0); }
  std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to let tests compare whole
    // lists. Names starting with a dot are listed too, which is how a leftover hidden temporary
    // file would show.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir folder_;
  std::shared_ptr<Document> doc_ = CreateDocument("MSXML2.DOMDocument");
};

TEST_F(DocumentFile, TextSurvivesSaveAndReloadExactly) {
  // Each value holds something XML would alter if written plainly. A parser turns CR LF and a lone
  // CR into LF, so a carriage return has to be saved as a character reference; the CDATA end mark
  // may not stand raw in text. The last value puts such characters behind a mebibyte of plain
  // text.
  const std::string values[] = {
      "",
      "  leading and trailing  ",
      "\ttabs\t",
      "line\nfeed\n",
      "crlf\r\nline\r\n",
      "lone\rcr\r",
      "& < > \" ' ]]> &amp; <!-- -->",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD",
      std::string(1 << 20, 'v') + "\r\n&",
  };
  LoadText("<r><k>x</k></r>");
  for (const std::string& value : values) {
    // Cut to 40 bytes so that a failure on the mebibyte value doesn't flood the log.
    SCOPED_TRACE(::testing::PrintToString(value.substr(0, 40)));
    Key().SetText(value);
    doc_->Save(folder_.File("out.xml"));
    // A second document is used so that the comparison sees what was written to disk, not the text
    // still held in memory by doc_.
    auto reloaded = CreateDocument("MSXML2.DOMDocument");
    ASSERT_TRUE(reloaded->Load(folder_.File("out.xml"))) << reloaded->parse_error().reason;
    EXPECT_EQ(reloaded->DocumentElement().SelectNodes("/*/k").at(0).Text(), value);
  }
}

TEST_F(DocumentFile, LoadAndSaveKeepEveryByteOfAnUntouchedFile) {
  // Mixes the parts that a rewrite tends to normalise: a declaration without an encoding, an
  // internal subset, comments and an instruction outside the root, tabs beside spaces, a CDATA
  // section, and an entity reference that must be written back as a reference, not as its text.
  const std::string file =
      "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
      "<!DOCTYPE vantry [\n<!ENTITY e \"ent\">\n]>\n"
      "<!-- top comment -->\n<?pi data?>\n"
      "<vantry>\n  <app>\n\t<s>  <k>  v  </k>\n  <k2><![CDATA[<x>]]>&e;</k2></s>\n  </app>\n"
      "  <empty/>\n</vantry>\n<!-- after -->\n";
  LoadText(file);
  // Set only after the file is parsed, so the comparison also requires that the load itself kept
  // the white space between elements.
  doc_->SetPreserveWhiteSpace(true);
  doc_->Save(folder_.File("out.xml"));
  EXPECT_EQ(ReadFile(folder_.File("out.xml")), file);
}

TEST_F(DocumentFile, NewDocumentIsUtf8WithDeclarationAndNoAddedWhiteSpace) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "the XML document object writes a new document without an XML declaration";
  // The root has to be set first, because DocumentElement() is what the next element is appended
  // to.
  doc_->SetDocumentElement(doc_->CreateElement("vantry"));
  const Node app = doc_->CreateElement("myapp");
  doc_->DocumentElement().AppendChild(app);
  const Node key = doc_->CreateElement("left");
  app.AppendChild(key);
  key.SetText("\xC3\xA9");
  doc_->Save(folder_.File("new.xml"));
  // The two line feeds expected are the one after the declaration and the one that ends the file;
  // nothing is indented between the elements.
  EXPECT_EQ(ReadFile(folder_.File("new.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<vantry><myapp><left>\xC3\xA9</left></myapp></vantry>\n");
}

TEST_F(DocumentFile, DeclaredEncodingAndMissingDeclarationAreKept) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "Wine's XML document object writes UTF-8 under a declaration of an 8-bit "
                    "encoding, so such saves are refused instead";
  LoadText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r><k>caf\xE9</k></r>\n");
  // Text() gives UTF-8 whatever the file's encoding: the single Latin-1 byte E9 comes back as the
  // two bytes C3 A9.
  EXPECT_EQ(Key().Text(), "caf\xC3\xA9");
  Key().SetText("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");  // the euro sign has no Latin-1 form
  doc_->Save(folder_.File("latin1.xml"));
  const std::string saved = ReadFile(folder_.File("latin1.xml"));
  EXPECT_THAT(saved, HasSubstr("encoding=\"ISO-8859-1\""));
  // Characters that Latin-1 has are written as its single bytes, and the euro sign falls back to a
  // decimal character reference: 8364 is 0x20AC. The load that follows must turn both forms back
  // into the same text.
  EXPECT_THAT(saved, HasSubstr("<k>\xE9t\xE9 &#8364;</k>"));
  ASSERT_TRUE(doc_->Load(folder_.File("latin1.xml")));
  EXPECT_EQ(Key().Text(), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");

  // Loading again into the same document drops the Latin-1 declaration of the previous file: the
  // save below adds no declaration, though it does end the file with a line feed that the input
  // lacked.
  LoadText("<r><k>v</k></r>");
  Key().SetText("w");
  doc_->Save(folder_.File("bare.xml"));
  EXPECT_EQ(ReadFile(folder_.File("bare.xml")), "<r><k>w</k></r>\n");
}

TEST_F(DocumentFile, NamesTheEncodingCannotWriteAreRefused) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "the XML document object encodes names itself: no check per declared encoding";
  // Text can fall back to a character reference, but a name cannot, so a name must be refused when
  // the declared encoding lacks one of its characters. Latin-1 has the accented e, U+00E9, but not
  // the Chinese character U+4E2D.
  LoadText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>");
  EXPECT_EQ(doc_->CreateElement("caf\xC3\xA9").Name(), "caf\xC3\xA9");
  EXPECT_THROW(doc_->CreateElement("\xE4\xB8\xAD"), runtime::RaisedError);
  // Without a declaration or a mark XML is UTF-8, which can write the name just refused; the check
  // follows the file loaded last.
  LoadText("<r/>");
  EXPECT_EQ(doc_->CreateElement("\xE4\xB8\xAD").Name(), "\xE4\xB8\xAD");
}

TEST_F(DocumentFile, DocumentWithoutRootIsNotSaved) {
  WriteFile(folder_.File("target.xml"), "<r/>");
  // The failed load is what leaves the document without a root. The save must then raise before it
  // touches the target, whose old content is compared below.
  EXPECT_FALSE(doc_->Load(folder_.File("missing.xml")));
  EXPECT_THROW(doc_->Save(folder_.File("target.xml")), runtime::RaisedError);
  EXPECT_EQ(ReadFile(folder_.File("target.xml")), "<r/>");
}

// `text` (ASCII or UTF-8) in UTF-16 of the byte order asked for.
std::string Utf16(const std::string& text, bool little_endian) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast to unsigned char keeps bytes from 0x80 up positive; a signed char would be
    // sign-extended and the tests on the lead byte would go wrong.
    char16_t unit = static_cast<unsigned char>(text[i]);
    if (unit >= 0x80) {  // the two- and three-byte forms the fixtures use
      // A lead byte of the form 1110xxxx starts a three-byte character; the others are taken as
      // two-byte ones, so callers must keep to characters up to U+FFFF. The euro sign E2 82 AC
      // gives 2 shifted by 12, 2 shifted by 6 and 0x2C, together 0x20AC.
      const bool three = (unit & 0xF0) == 0xE0;
      unit = static_cast<char16_t>(three ? (unit & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 |
                                               (text[i + 2] & 0x3F)
                                         : (unit & 0x1F) << 6 | (text[i + 1] & 0x3F));
      // Steps over the continuation bytes already used; the loop's own increment steps over the
      // lead byte.
      i += three ? 2 : 1;
    }
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    // The accented e, 0x00E9, becomes E9 00 in little-endian order and 00 E9 in big-endian order.
    bytes += little_endian ? low : high;
    bytes += little_endian ? high : low;
  }
  return bytes;
}

// A save keeps how the file laid out its characters: UTF-16 in its own byte order, a
// byte-order mark or none, with or without a declaration; a UTF-8 file keeps its mark.
TEST_F(DocumentFile, SaveKeepsTheEncodingByteOrderAndMarkOfTheFile) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  const auto body = [](const std::string& value) { return "<r><k>" + value + "</k></r>\n"; };
  // The UTF-16 cases without a mark all carry a declaration, because its known opening characters
  // then reveal the byte order to a parser.
  const struct {
    const char* name;
    std::string mark;
    bool utf16;
    bool little_endian;
    bool declared;
  } cases[] = {
      {"LE with mark", "\xFF\xFE", true, true, true},
      {"BE with mark", "\xFE\xFF", true, false, true},
      {"LE without mark", "", true, true, true},
      {"BE without mark", "", true, false, true},
      {"LE with mark, undeclared", "\xFF\xFE", true, true, false},
      {"BE with mark, undeclared", "\xFE\xFF", true, false, false},
      {"UTF-8 with mark", "\xEF\xBB\xBF", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds both the input and the expected output, so the two differ in nothing but the value.
    // The body ends in a line feed because a save ends its file with one.
    const auto file = [&](const std::string& value) {
      const std::string text = (c.declared ? declaration : "") + body(value);
      return c.mark + (c.utf16 ? Utf16(text, c.little_endian) : text);
    };
    LoadText(file("\xC3\xA9"));
    EXPECT_EQ(Key().Text(), "\xC3\xA9");
    Key().SetText("\xE2\x82\xAC");
    doc_->Save(folder_.File("out.xml"));
    EXPECT_EQ(ReadFile(folder_.File("out.xml")), file("\xE2\x82\xAC"));
  }
}

// `count` attributes `a0="v" a1="v" ...`, each value in `quote`.
std::string Attributes(std::size_t count, std::string_view quote = "\"") {
  std::string text;
  // The names are numbered because a repeated attribute name is an error in itself and would hide
  // the count under test. Each attribute starts with a space, so the text can follow an element
  // name directly.
  for (std::size_t i = 0; i < count; ++i) {
    text += " a" + std::to_string(i) + "=";
    // The quote may be longer than one character: inside an entity's literal, callers pass a
    // character reference, which turns into a real quote when the entity is declared.
    text.append(quote).append("v").append(quote);
  }
  return text;
}

std::string Repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

// `count` attribute definitions of an attribute-list declaration, by turns implied, required,
// fixed and defaulted.
std::string Definitions(std::size_t count) {
  const char* const kinds[] = {"#IMPLIED", "#REQUIRED", "#FIXED 'v'", "'v'"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // The d names never coincide with the a names from Attributes, so definitions and written
    // attributes add up on one element. Default values stand in single quotes, which lets the text
    // sit inside a double-quoted parameter entity.
    text += " d" + std::to_string(i) + " CDATA " + kinds[i % 4];
  }
  return text;
}

TEST_F(DocumentFile, FailedLoadsReportAParseErrorAndLeaveTheDocumentEmpty) {
  if (testing::kOnWindows)
    GTEST_SKIP() << "parse errors carry the XML document object's own codes and reasons, and "
                    "Windows has no sparse files or pipes here";
  std::filesystem::create_directory(folder_.path() / "dir");
  WriteFile(folder_.File("empty.xml"), "");
  WriteFile(folder_.File("bad.xml"), "<r>\n  <a>\n    <b></a>\n</r>\n");
  WriteFile(folder_.File("two.xml"), "<r/><r/>");
  WriteFile(folder_.File("bad_char.xml"), "<r>\x01</r>");
  // libxml2 reads a NUL as the end of its input: what follows would be lost at the next save.
  WriteFile(folder_.File("nul_after_root.xml"), std::string("<r/>\0<!-- junk -->", 18));
  WriteFile(folder_.File("nul_in_text.xml"), std::string("<r>\n<k>a\0b</k></r>", 18));
  WriteFile(folder_.File("nul_utf16.xml"),
            "\xFF\xFE" + Utf16("<r>a", true) + std::string(2, '\0') + Utf16("b</r>", true));
  // Two faults in one file: the control character at column 4 comes before the NUL, and the table
  // expects the earlier one to be reported.
  WriteFile(folder_.File("bad_before_nul.xml"), std::string("<r>\x01\0", 5));
  // The encoding declared contradicts the mark (as in the W3C cases hst-lhs-007 and 008).
  WriteFile(folder_.File("utf8_mark_latin1.xml"),
            "\xEF\xBB\xBF<?xml version='1.0' encoding='iso-8859-1'?><r/>");
  WriteFile(folder_.File("utf16_mark_utf8.xml"),
            "\xFE\xFF" + Utf16("<?xml version='1.0' encoding='utf-8'?><r/>", false));
  WriteFile(folder_.File("utf16le_declared_be.xml"),
            "\xFF\xFE" + Utf16("<?xml version='1.0' encoding='UTF-16BE'?><r/>", true));
  // UCS-4, which a save could not write back, in each byte order, with a mark or a declaration.
  const auto ucs4 = [](const std::string& text, std::size_t at) {
    std::string units;
    for (const char c : text) units += std::string(at, '\0') + c + std::string(3 - at, '\0');
    return units;
  };
  WriteFile(folder_.File("ucs4be.xml"), ucs4("<r><a><s><k>old</k></s></a></r>", 3));
  WriteFile(folder_.File("ucs4le.xml"), ucs4("<r/>", 0));
  WriteFile(folder_.File("ucs4_2143.xml"), ucs4("<r/>", 2));
  WriteFile(folder_.File("ucs4_3412.xml"), ucs4("<r/>", 1));
  WriteFile(folder_.File("ucs4be_mark.xml"), std::string("\0\0\xFE\xFF", 4) + ucs4("<r/>", 3));
  WriteFile(folder_.File("ucs4le_mark.xml"), std::string("\xFF\xFE\0\0", 4) + ucs4("<r/>", 0));
  WriteFile(folder_.File("ucs4be_declared.xml"),
            ucs4("<?xml version='1.0' encoding='UCS-4'?><r/>", 3));
  // An element with more attributes than the bound, in an encoding read only once decoded: a
  // character in its first value holds the byte of '"'.
  WriteFile(folder_.File("crowded_iso2022jp.xml"),
            "<?xml version='1.0' encoding='ISO-2022-JP'?>\n<r><k a='\x1B$B$'\x1B(B'" +
                Attributes(kMaxAttributes) + "/></r>");
  // Sparse: refused by its size before a byte of it is read.
  WriteFile(folder_.File("huge.xml"), "");
  // Extends the empty file to 2 to the power 40 bytes, one tebibyte, without writing data.
  std::filesystem::resize_file(folder_.path() / "huge.xml", std::uintmax_t{1} << 40);
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test; the load has to recognise that it isn't a regular file.
  ASSERT_EQ(::mkfifo(folder_.File("pipe.xml").c_str(), 0600), 0);
  // Codes are libxml2's error numbers over the fixed base, so they stay the same from run to run.
  const struct {
    const char* name;
    int libxml_code;
    // Each row checks one part of the reason, so a file listed twice has both its wording and its
    // position checked.
    const char* reason;
  } cases[] = {
      {"missing.xml", 1524, "No such file"},
      {"dir", 1517, "Is a directory"},
      {"empty.xml", 4, "at line 1, column 1"},
      {"bad.xml", 76, "at line 3, column 12"},
      {"two.xml", 5, "at line 1, column 5"},
      {"bad_char.xml", 9, "at line 1, column 4"},
      {"huge.xml", 1, "the file is too large"},
      {"pipe.xml", 1500, "not a regular file"},
      {"nul_after_root.xml", 9, "NUL character"},
      {"nul_after_root.xml", 9, "at line 1, column 5"},
      {"nul_in_text.xml", 9, "at line 2, column 5"},
      {"nul_utf16.xml", 9, "at line 1, column 5"},
      {"bad_before_nul.xml", 9, "at line 1, column 4"},
      {"utf8_mark_latin1.xml", 81, "'iso-8859-1'"},
      {"utf16_mark_utf8.xml", 81, "'utf-8'"},
      {"utf16le_declared_be.xml", 81, "'UTF-16BE'"},
      {"crowded_iso2022jp.xml", 1, "an element with more than 1000 attributes"},
      {"crowded_iso2022jp.xml", 1, "at line 2, column 4"},
      {"ucs4be.xml", 32, "in UCS-4"},
      {"ucs4le.xml", 32, "in UCS-4"},
      {"ucs4_2143.xml", 32, "in UCS-4"},
      {"ucs4_3412.xml", 32, "in UCS-4"},
      {"ucs4be_mark.xml", 32, "in UCS-4"},
      {"ucs4le_mark.xml", 32, "in UCS-4"},
      {"ucs4be_declared.xml", 32, "in UCS-4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good document is loaded before each failure, so the missing root checked below proves that
    // the failed load cleared the earlier content and didn't merely find the document empty.
    LoadText("<r><k/></r>");
    EXPECT_FALSE(doc_->Load(folder_.File(c.name)));
    EXPECT_EQ(doc_->parse_error().error_code, kParseErrorBase + c.libxml_code);
    EXPECT_LT(doc_->parse_error().error_code, 0);
    EXPECT_THAT(doc_->parse_error().reason, HasSubstr(c.reason));
    EXPECT_THAT(doc_->parse_error().reason, HasSubstr(folder_.File(c.name)));
    EXPECT_FALSE(doc_->DocumentElement());
  }
  // A load that succeeds must also wipe the error left by the last failed one.
  LoadText("<r/>");
  EXPECT_EQ(doc_->parse_error().error_code, 0);
  EXPECT_THAT(doc_->parse_error().reason, IsEmpty());
}

TEST_F(DocumentFile, ElementsWithMoreAttributesThanTheBoundAreRefusedWhereverTheyStand) {
  // The parser checks an element's attributes against each other in quadratic time, with the
  // file locked: more than kMaxAttributes on one element is refused before it parses.
  const std::size_t at = kMaxAttributes;
  const std::string over = Attributes(at + 1);
  // Twice the bound, for places where the text is not an element's and must not be counted. The
  // single quotes let it stand inside a double-quoted entity literal.
  const std::string many = Attributes(2 * at, "'");
  // Definitions and written attributes count together: 500 of each load, while 500 and 501 are
  // refused. Definitions are counted even when their names repeat, so one parameter entity with
  // 501 of them passes once and is refused at its second use. Definitions shared by many elements
  // have a bound on the total too: with 100 definitions, 100 elements load and the 101st is
  // refused.
  const struct {
    const char* name;
    std::string xml;
    int line;  // 0: the file loads
    // Counted from 1 in characters, at the opening bracket of the element or declaration. For an
    // element that comes out of an entity, the position is that of the outermost reference in the
    // content: behind a root tag of three characters and an empty b of four, the reference stands
    // at column 8.
    int column;
  } cases[] = {
      {"at the bound", "<r><k" + Attributes(at) + "/></r>", 0, 0},
      {"over it", "<r><k" + over + "/></r>", 1, 4},
      {"over it, nested, on line 3", "<r>\n<a>\n  <k" + over + ">x</k></a></r>", 3, 3},
      {"namespace declarations count", "<r><k xmlns:p='urn:p'" + Attributes(at) + "/></r>", 1, 4},
      {"spaces around =", "<r><k a = '1'" + Attributes(at - 1) + "/></r>", 0, 0},
      {"values holding > and markup-like text, at the bound",
       "<r><k b='>' c=\"]]> --> ?>\"" + Attributes(at - 2) + "/></r>", 0, 0},
      {"values holding > and markup-like text, over it",
       "<r><k b='>' c=\"]]> --> ?>\"" + Attributes(at - 1) + "/></r>", 1, 4},
      {"after a comment, a CDATA section and a processing instruction holding >",
       "<r><!-- > --><![CDATA[ > ]]><?pi > ?><k" + over + "/></r>", 1, 38},
      {"after an internal subset holding ] and > in a literal",
       "<!DOCTYPE r [<!ATTLIST r a CDATA \"]>\">]>\n<r><k" + over + "/></r>", 2, 4},
      {"in a comment", "<r><!-- <k" + many + "/> --></r>", 0, 0},
      {"in a CDATA section", "<r><![CDATA[<k" + many + ">]]></r>", 0, 0},
      {"in a processing instruction", "<r><?pi <k" + many + "/> ?></r>", 0, 0},
      {"in the internal subset",
       "<!DOCTYPE r [<!-- ] > --><!ENTITY e \"<k" + many + ">\"><?pi ]> ?>]><r/>", 0, 0},
      {"in an entity content references",
       "<!DOCTYPE r [<!ENTITY e \"<k" + Attributes(at + 1, "'") + "/>\">]>\n<r>&e;</r>", 2, 4},
      {"in an entity another one references",
       "<!DOCTYPE r [<!ENTITY f \"<a>&e;</a>\"><!ENTITY e \"<k" + Attributes(at + 1, "&#39;") +
           "/>\">]>\n<r><b/>&f;</r>",
       2, 8},
      {"in an entity, at the bound, referenced twice",
       "<!DOCTYPE r [<!ENTITY e \"<k" + Attributes(at, "&#34;") + "/>\">]><r>&e;&e;</r>", 0, 0},
      {"written with character references in an entity",
       "<!DOCTYPE r [<!ENTITY e \"&#60;k" + Attributes(at + 1, "&#x27;") + "/>\">]>\n<r>&e;</r>", 2,
       4},
      {"declared for a name", "<!DOCTYPE r [<!ATTLIST q" + Definitions(at + 1) + ">]><r/>", 1, 14},
      {"declared at the bound", "<!DOCTYPE r [<!ATTLIST k" + Definitions(at) + ">]><r><k/></r>", 0,
       0},
      {"declared in two lists",
       "<!DOCTYPE r [<!ATTLIST k" + Definitions(at / 2) + ">\n<!ATTLIST k" +
           Definitions(at / 2 + 1) + ">]><r/>",
       2, 1},
      {"declared and written, at the bound",
       "<!DOCTYPE r [<!ATTLIST k" + Definitions(at / 2) + ">]><r><k" + Attributes(at / 2) +
           "/></r>",
       0, 0},
      {"declared and written, over it",
       "<!DOCTYPE r [<!ATTLIST k" + Definitions(at / 2) + ">]>\n<r><k" + Attributes(at / 2 + 1) +
           "/></r>",
       2, 4},
      {"declared for an element written in an entity",
       "<!DOCTYPE r [<!ENTITY e \"<k" + Attributes(at / 2 + 1, "'") + "/>\"><!ATTLIST k" +
           Definitions(at / 2) + ">]>\n<r>&e;</r>",
       2, 4},
      {"declared through a parameter entity read twice",
       "<!DOCTYPE r [<!ENTITY % p \"<!ATTLIST k" + Definitions(at / 2 + 1) + ">\">\n%p;\n%p;]><r/>",
       3, 1},
      {"declared through a parameter entity, with the name in another",
       "<!DOCTYPE r [<!ENTITY % n \"k\"><!ENTITY % p \"<!ATTLIST &#37;n;" + Definitions(at / 2) +
           ">\">%p;]>\n<r><k" + Attributes(at / 2 + 1) + "/></r>",
       2, 4},
      {"in an entity pieced together from parameter entities",
       "<!DOCTYPE r [<!ENTITY % a \"<k" + Attributes(at / 2 + 1, "'") + "\"><!ENTITY % b \"" +
           Attributes(at / 2, "'") +
           "\"><!ENTITY % d \"<!ENTITY e '&#37;a;&#37;b;/>'>\">%d;]>\n<r>&e;</r>",
       2, 4},
      {"declared on many elements, at the bound",
       "<!DOCTYPE r [<!ATTLIST k" + Definitions(at / 10) + ">]><r>" + Repeat("<k/>", at / 10) +
           "</r>",
       0, 0},
      {"declared on many elements, over it",
       "<!DOCTYPE r [<!ATTLIST k" + Definitions(at / 10) + ">]>\n<r>" +
           Repeat("<k/>", at / 10 + 1) + "</r>",
       2, static_cast<int>(4 + 4 * (at / 10))},
      {"as text", "<r>k" + over + "</r>", 0, 0},
      {"in text after a quote", "<r>\"<k/>\"" + over + "</r>", 0, 0},
      {"UTF-16 at the bound", "\xFF\xFE" + Utf16("<r><k" + Attributes(at) + "/></r>", true), 0, 0},
      {"UTF-16LE over it", "\xFF\xFE" + Utf16("<r>\n<k" + over + "/></r>", true), 2, 1},
      {"UTF-16BE over it",
       Utf16("<?xml version='1.0' encoding='UTF-16'?><r><k" + over + "/></r>", false), 1, 43},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written and loaded directly, not through LoadText, which would count a refused load as a
    // failure.
    WriteFile(folder_.File("in.xml"), c.xml);
    EXPECT_EQ(doc_->Load(folder_.File("in.xml")), c.line == 0) << doc_->parse_error().reason;
    if (c.line == 0) continue;
    EXPECT_LT(doc_->parse_error().error_code, 0);
    EXPECT_THAT(doc_->parse_error().reason, HasSubstr(" attributes"));
    EXPECT_THAT(doc_->parse_error().reason, HasSubstr("more than a settings file may hold"));
    EXPECT_EQ(doc_->parse_error().line, c.line);
    EXPECT_EQ(doc_->parse_error().column, c.column);
    EXPECT_FALSE(doc_->DocumentElement());
  }
}

TEST_F(DocumentFile, UnreadableFileIsAParseError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  WriteFile(folder_.File("secret.xml"), "<r/>");
  ::chmod(folder_.File("secret.xml").c_str(), 0);
  EXPECT_FALSE(doc_->Load(folder_.File("secret.xml")));
  // A file that may not be opened is reported like a malformed one, by a false answer and
  // parse_error(); saves raise for the same cause.
  EXPECT_EQ(doc_->parse_error().error_code, kParseErrorBase + 1501);
  EXPECT_THAT(doc_->parse_error().reason, HasSubstr("Permission denied"));
}

TEST_F(DocumentFile, LibraryPrintsNothing) {
  // libxml2 by default prints its errors to standard error, which would end up in the output of
  // the program using it. The failed load, the good save and the failed save below each have to
  // stay silent.
  WriteFile(folder_.File("bad.xml"), "<r><a></r><!ENTITY x SYSTEM 'http://example.invalid/'>");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(doc_->Load(folder_.File("bad.xml")));
  LoadText("<?xml version='1.0' encoding='ISO-8859-1'?><r/>");
  doc_->Save(folder_.File("ok.xml"));
  EXPECT_THROW(doc_->Save(folder_.File("missing/ok.xml")), runtime::RaisedError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DocumentFile, ExternalEntitiesAreNeverReadAndEntityLoopsAreRefused) {
  LoadText(
      "<!DOCTYPE r [<!ENTITY pw SYSTEM \"/etc/passwd\"><!ENTITY % pe SYSTEM \"/etc/passwd\">"
      "%pe;]><r><k>&pw;</k></r>");
  // The reference to the external entity yields no text, and the save must not bring in the
  // content of the file it names either.
  EXPECT_THAT(Key().Text(), IsEmpty());
  doc_->Save(folder_.File("out.xml"));
  EXPECT_THAT(ReadFile(folder_.File("out.xml")), ::testing::Not(HasSubstr("root:")));

  WriteFile(folder_.File("loop.xml"),
            "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>");
  EXPECT_FALSE(doc_->Load(folder_.File("loop.xml")));
  // Each level refers ten times to the one below, so l9 would expand to a thousand million copies
  // of three letters, about 3 GB, from a file of under a kilobyte. The load must refuse it.
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  WriteFile(folder_.File("laughs.xml"), laughs + "]><r>&l9;</r>");
  EXPECT_FALSE(doc_->Load(folder_.File("laughs.xml")));
}

// A program that takes no lock moves away the file a writer holds locked, and another writer may
// then create the file anew, locked, and save it before or after: a save under a lock replaces
// only the file that lock holds (or, where the lock created the file and it is gone, the free
// name), and answers false when the path names another, so neither writer's save is lost and
// what was moved away does not come back.
TEST_F(DocumentFile, ASaveUnderALockReplacesOnlyTheFileItHolds) {
  const std::string path = folder_.File("s.xml"), moved = folder_.File("moved.xml");
  const auto document = [](const std::string& value) {
    std::shared_ptr<Document> doc = CreateDocument("MSXML2.DOMDocument");
    doc->SetDocumentElement(doc->CreateElement("r"));
    Node key = doc->CreateElement("k");
    key.SetText(value);
    doc->DocumentElement().AppendChild(key);
    return doc;
  };
  const std::shared_ptr<Document> a = document("a"), b = document("b");
  // What the file at `path` holds as its key, or "none" when there is no file.
  const auto key_left = [&] {
    const std::shared_ptr<Document> read = CreateDocument("MSXML2.DOMDocument");
    if (!std::filesystem::exists(path)) return std::string("none");
    EXPECT_TRUE(read->Load(path)) << read->parse_error().reason;
    return read->DocumentElement().SelectNodes("/*/k").at(0).Text();
  };
  // Tells whether a second writer locks the path after the move, and whether it saves before or
  // after the first writer's attempt.
  enum class Other { kNone, kSavedFirst, kSavesAfter };
  const struct {
    const char* name;
    bool created;  // the first writer's lock created the file
    bool moved;
    Other other;
    bool saved;  // what the first writer's save answers
    const char* left;
  } cases[] = {
      {"nothing meanwhile", false, false, Other::kNone, true, "a"},
      {"moved away", false, true, Other::kNone, false, "none"},
      {"moved away, created and saved by another", false, true, Other::kSavedFirst, false, "b"},
      {"moved away, created by another, saved after", false, true, Other::kSavesAfter, false, "b"},
      {"the file its lock created moved away", true, true, Other::kNone, true, "a"},
      {"the file its lock created moved away, created and saved by another", true, true,
       Other::kSavedFirst, false, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    std::filesystem::remove(moved);
    if (!c.created) WriteFile(path, "<r><k>old</k></r>");
    // The path was cleared above, so in the rows that didn't write it anew this call has to create
    // the file, which created() confirms.
    fs::FileLock lock =
        fs::FileLock::Acquire(path, fs::FileLock::Purpose::kUpdate, "<r><k>first</k></r>");
    ASSERT_EQ(lock.created(), c.created);
    if (c.moved) std::filesystem::rename(path, moved);
    fs::FileLock other;
    if (c.other != Other::kNone) {
      other = fs::FileLock::Acquire(path, fs::FileLock::Purpose::kUpdate, "<r><k>first</k></r>");
      // The move left the path free, so the second lock makes a new file of its own. The first
      // lock is still held, but on the file that was moved away, so the two don't collide.
      ASSERT_TRUE(other.created());
    }
    if (c.other == Other::kSavedFirst) {
      EXPECT_TRUE(b->Save(path, other));
    }
    // A refusal is a false answer here, not a raised error. The second and fifth rows differ just
    // in whether the lock created the file: the path is free in both, yet only the creator may
    // fill it again.
    EXPECT_EQ(a->Save(path, lock), c.saved);
    if (c.other == Other::kSavesAfter) {
      EXPECT_TRUE(b->Save(path, other));
    }
    // Empty locks take the place of the held ones, so that both are released before key_left loads
    // the file.
    lock = fs::FileLock();
    other = fs::FileLock();
    EXPECT_EQ(key_left(), c.left);
    std::vector<std::string> entries;
    // Pushed in sorted order, as FolderEntries returns them.
    if (c.moved) entries.push_back("moved.xml");
    if (c.left != std::string("none")) entries.push_back("s.xml");
    EXPECT_EQ(FolderEntries(), entries) << "a file of a save was left behind";
  }
}

TEST_F(DocumentFile, SaveFailuresRaiseNameTheFileAndKeepTheOldOne) {
  LoadText("<r><k>old</k></r>", "target.xml");
  // The changed text makes a mistaken write visible, since the file on disk must still say old
  // after each failure.
  Key().SetText("new");
  std::filesystem::create_directory(folder_.path() / "dir");
  const struct {
    std::string path;
    std::int32_t number;
  } cases[] = {
      {folder_.File("missing/x.xml"), runtime::kPathNotFound},
      {folder_.File("target.xml/x.xml"), runtime::kPathNotFound},
      {folder_.File("dir"), runtime::kPathFileAccessError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      doc_->Save(c.path);
      ADD_FAILURE() << "saved";
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Number, c.number);
      // Only the folder part of the path is looked for, since the folder may be what the error
      // names, as when it is missing.
      EXPECT_THAT(error.Description, HasSubstr(c.path.substr(0, c.path.rfind('/'))));
    }
    EXPECT_THAT(FolderEntries(), ::testing::ElementsAre("dir", "target.xml"));
    EXPECT_EQ(ReadFile(folder_.File("target.xml")), "<r><k>old</k></r>");
  }
}

TEST_F(DocumentFile, SaveIntoReadOnlyFolderOrFileIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  LoadText("<r><k>old</k></r>", "target.xml");
  ::chmod(folder_.path().c_str(), 0555);
  // The error is caught here so that the folder's mode is restored below; while it stays
  // read-only, nothing in it can be deleted.
  try {
    doc_->Save(folder_.File("target.xml"));
    ADD_FAILURE() << "saved";
  } catch (const runtime::RaisedError& error) {
    EXPECT_EQ(error.Number, runtime::kPermissionDenied);
    EXPECT_THAT(error.Description, HasSubstr(folder_.File("target.xml")));
  }
  ::chmod(folder_.path().c_str(), 0755);
  EXPECT_EQ(ReadFile(folder_.File("target.xml")), "<r><k>old</k></r>");

  ::chmod(folder_.File("target.xml").c_str(), 0444);  // a read-only file in a writable folder
  // Renaming a new file over this one needs rights to the folder alone and would succeed, so the
  // save has to respect the target's own mode to refuse.
  EXPECT_THROW(doc_->Save(folder_.File("target.xml")), runtime::RaisedError);
  EXPECT_EQ(ReadFile(folder_.File("target.xml")), "<r><k>old</k></r>");
}

TEST_F(DocumentFile, SaveIntoUnreadableFolderReplacesTheFileWithoutAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  LoadText("<r><k>old</k></r>", "target.xml");
  Key().SetText("new");
  ::chmod(folder_.path().c_str(), 0333);  // files can be made and renamed, the folder not listed
  // The folder itself can't be opened for reading in this mode, so a step of the save that needs
  // this must not turn a completed replacement into an error.
  EXPECT_NO_THROW(doc_->Save(folder_.File("target.xml")));
  ::chmod(folder_.path().c_str(), 0755);
  EXPECT_EQ(ReadFile(folder_.File("target.xml")), "<r><k>new</k></r>\n");
  EXPECT_THAT(FolderEntries(), ::testing::ElementsAre("target.xml"));
}

TEST_F(DocumentFile, SaveKeepsModeAndWritesThroughSymbolicLinks) {
  if (testing::kOnWindows) GTEST_SKIP() << "POSIX permission bits and symbolic links";
  LoadText("<r><k>old</k></r>", "target.xml");
  ::chmod(folder_.File("target.xml").c_str(), 0640);
  std::filesystem::create_directory(folder_.path() / "links");
  // A relative link counts from the folder that holds it, so this one leads from links up to
  // target.xml. Resolved from the folder of chain.xml it would point outside the test's folder.
  std::filesystem::create_symlink("../target.xml", folder_.path() / "links" / "relative.xml");
  std::filesystem::create_symlink(folder_.path() / "links" / "relative.xml",
                                  folder_.path() / "chain.xml");
  Key().SetText("new");
  doc_->Save(folder_.File("chain.xml"));
  // A rename onto the given path would put a plain file in place of the link; the links must
  // survive and the file at their end must change.
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.path() / "chain.xml"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.path() / "links" / "relative.xml"));
  EXPECT_EQ(ReadFile(folder_.File("target.xml")), "<r><k>new</k></r>\n");
  struct stat info;
  ASSERT_EQ(::stat(folder_.File("target.xml").c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits. 0640 has to be carried over on
  // purpose, as a replacement file starts with a mode of its own.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  std::filesystem::create_symlink("dangling.xml", folder_.path() / "to_new.xml");
  // The umask belongs to the whole process, so it is set to a known value and put back after the
  // save. A new file of mode 0666 under 022 gets 0644.
  const auto mask = static_cast<mode_t>(::umask(022));
  doc_->Save(folder_.File("to_new.xml"));
  ::umask(mask);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.path() / "to_new.xml"));
  ASSERT_EQ(::stat(folder_.File("dangling.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_THAT(FolderEntries(), ::testing::ElementsAre("chain.xml", "dangling.xml", "links",
                                                      "target.xml", "to_new.xml"));
}

TEST_F(DocumentFile, SaveEndsThePathAtItsFirstNul) {
  // Every system call reads the path up to its NUL; the temporary file must be named from the
  // same text, not from the bytes after it.
  WriteFile(folder_.File(".target.xml"), "someone else's file");
  LoadText("<r><k>old</k></r>", "target.xml");
  Key().SetText("new");
  // The length of 1 is needed to append a real NUL; a plain literal would append nothing. The file
  // with the leading dot stands where a temporary name built from the wrong part of the path could
  // land, so it must remain untouched.
  doc_->Save(folder_.File("target.xml") + std::string("\0", 1));
  EXPECT_EQ(ReadFile(folder_.File("target.xml")), "<r><k>new</k></r>\n");
  EXPECT_EQ(ReadFile(folder_.File(".target.xml")), "someone else's file");
  EXPECT_THAT(FolderEntries(), ::testing::ElementsAre(".target.xml", "target.xml"));
}

}  // namespace
}  // namespace vantry::xml
