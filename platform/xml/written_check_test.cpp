// Tests of the save check: bytes that give the document back pass, whatever the writer's
// choices; bytes that do not load, or load with anything changed, are caught.
#include "platform/xml/written_check.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

#include "platform/xml/file_parser.h"

namespace vantry::xml {
namespace {

using XmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

XmlDoc Parse(const std::string& xml) {
  ParseError error;
  XmlDoc doc(ParseBytes(xml, "test.xml", &error), &xmlFreeDoc);
  EXPECT_TRUE(doc) << error.reason;
  return doc;
}

TEST(WrittenCheck, BytesReadBackOnlyWhenTheyGiveTheDocument) {
  const struct {
    const char* loaded;
    const char* written;
    bool reads_back;
  } cases[] = {
      // Other spellings of the same document.
      {"<r a='x&amp;y' b=\"&#9;\"><k>a&lt;b</k></r>",
       "<r a=\"x&#38;y\" b=\"&#9;\"><k>a&#60;b</k></r>", true},
      {"<r><![CDATA[a]]]]><![CDATA[>b]]></r>", "<r><![CDATA[a]]]]><![CDATA[>b]]></r>", true},
      {"<r xmlns:p='urn:a&lt;b'><p:k/></r>", "<r xmlns:p=\"urn:a&lt;b\"><p:k></p:k></r>", true},
      {"<!DOCTYPE r [<!ENTITY e 'v'>]><r a='&e;'>&e;</r>",
       "<!DOCTYPE r [\n<!ENTITY e \"v\">\n]>\n<r a=\"&e;\">&e;</r>\n", true},
      {"<r>\xC3\xA9</r>", "\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0", true},
      // Names of unbound prefixes: the tree holds them whole, a parse hands them over split.
      {"<p:r q:a='1'><p:k/></p:r>", "<p:r q:a=\"1\"><p:k/></p:r>", true},
      // A namespace name written raw: it does not load, or loads with a space for the tab.
      {"<r xmlns:p='urn:a&lt;b'/>", "<r xmlns:p=\"urn:a<b\"/>", false},
      {"<r xmlns='a&#9;b'/>", "<r xmlns=\"a\tb\"/>", false},
      // Any content changed, lost or added.
      {"<r><k>v</k></r>", "<r><k>w</k></r>", false},
      {"<r a='1'/>", "<r/>", false},
      {"<r><!--c--></r>", "<r><!--d--></r>", false},
      {"<r><?p x?></r>", "<r><?p y?></r>", false},
      {"<r><k/></r>", "<r><j/></r>", false},
      {"<r>a<![CDATA[b]]></r>", "<r>ab</r>", false},
      {"<r/>", "<!DOCTYPE r [<!ENTITY e SYSTEM '/etc/passwd'>]><r/>", false},
      {"<r/>", "<r/><!--after-->", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const XmlDoc doc = Parse(c.loaded);
    ASSERT_TRUE(doc);
    const std::string written =
        c.written[0] == '\xFF' ? std::string(c.written, 18) : std::string(c.written);
    const std::optional<std::string> why = WhyNotReadBack(doc.get(), written);
    EXPECT_EQ(!why, c.reads_back) << why.value_or("reads back");
  }
}

}  // namespace
}  // namespace vantry::xml
