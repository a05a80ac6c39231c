// The service's own serialiser against libxml2's: the same bytes for every well-formed case of
// the W3C suite and for fixtures of every node kind, escape and declaration form, or a refusal
// that leaves the document to libxml2. A difference is never accepted.
#include "platform/xml/tree_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "platform/xml/document.h"
#include "platform/xml/file_parser.h"
#include "platform/xml/serializer.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/w3c_suite.h"

namespace vantry::xml {
namespace {

using testing::TempDir;
using testing::WriteFile;
using XmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

XmlDoc Load(const std::string& path, FileForm* form = nullptr) {
  ParseError error;
  FileForm unused;
  XmlDoc doc(ParseFile(path, &error, form != nullptr ? form : &unused), &xmlFreeDoc);
  EXPECT_TRUE(doc) << path << ": " << error.reason;
  return doc;
}

NonAscii NonAsciiOf(xmlDocPtr doc) {
  return doc->encoding == nullptr ? NonAscii::kAsReferences : NonAscii::kAsIs;
}

// Whether the own writer took `doc`; when it did, the saved bytes must be libxml2's (a
// difference is shown from its first byte, so a long document does not flood the report).
bool WrittenAsLibxmlDoes(xmlDocPtr doc, FileForm form = FileForm()) {
  std::string own;
  if (!WriteTree(doc, doc->standalone != -1, NonAsciiOf(doc), &own)) return false;
  // Another encoding than UTF-8 is the serialiser's to apply (built trees deeper than a parse
  // allows are in UTF-8, and a save would refuse them).
  if (doc->encoding != nullptr && xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") != 0) {
    own = Serialize(doc, form, "test.xml");
  }
  const std::string expected = SerializeWithLibxml(doc, "test.xml");
  if (own != expected) {
    const auto at = static_cast<std::size_t>(
        std::mismatch(own.begin(), own.end(), expected.begin(), expected.end()).first -
        own.begin());
    const std::size_t from = at < 40 ? 0 : at - 40;
    ADD_FAILURE() << "first difference at byte " << at
                  << "\n  own:    " << ::testing::PrintToString(own.substr(from, 120))
                  << "\n  libxml: " << ::testing::PrintToString(expected.substr(from, 120));
  }
  return true;
}

// Files of 16-bit units keep their byte order and their mark or its lack, which libxml2 does
// not (it writes UTF-16 little-endian with a mark); those must still read back as they loaded.
TEST(TreeWriter, WritesEveryWellFormedSuiteCaseAsLibxmlDoes) {
  const testing::W3cSuite suite;
  std::size_t compared = 0;
  std::size_t in_own_form = 0;
  std::set<std::string> left;  // cases written by libxml2
  for (const testing::SuiteCase& c : suite.SelfContained()) {
    if (c.type != "valid" && c.type != "invalid") continue;
    SCOPED_TRACE(c.id);
    FileForm form;
    const XmlDoc doc = Load(c.file, &form);
    if (!doc) continue;
    const bool as_libxml =
        form == FileForm() || (form == FileForm{FileForm::Units::kUtf16Le, true} && doc->encoding);
    if (!as_libxml) {
      EXPECT_NO_THROW(Serialize(doc.get(), form, "test.xml"));
      ++in_own_form;
    } else if (WrittenAsLibxmlDoes(doc.get(), form)) {
      ++compared;
    } else {
      left.insert(c.id);
    }
  }
  EXPECT_GE(compared, 740u);
  EXPECT_GE(in_own_form, 5u);
  EXPECT_THAT(left, ::testing::IsEmpty());
}

TEST(TreeWriter, FixturesOfEveryKindAreWrittenAsLibxmlDoes) {
  const struct {
    const char* xml;
    bool own;  // written by the own writer, not left to libxml2
  } cases[] = {
      {"<r/>", true},
      {"<?xml version='1.0'?><r>caf\xC3\xA9 \xF0\x9F\x98\x80 &#13; &#9;\n</r>", true},
      {"<?xml version='1.0' encoding='utf-8' standalone='yes'?><r>caf\xC3\xA9&#13;</r>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<!-- c --><?pi x?><r/>"
       "<!--after--><?empty?>",
       true},
      {"<r a='&lt;&gt;&amp;&quot;&apos;&#9;&#10;&#13;\xC3\xA9' b=''>"
       "<e></e>&lt;&gt;&amp;]]&gt;\"'<![CDATA[<&>]]><![CDATA[]]></r>",
       true},
      {"<?xml version='1.0'?><r a='\xC3\xA9\xE2\x82\xAC'>\xC3\xA9<!--\xC3\xA9--><?p \xC3\xA9?></r>",
       true},
      {"<!DOCTYPE r [\n<!ELEMENT r (#PCDATA|e)*>\n<!ELEMENT e EMPTY>\n"
       "<!ATTLIST r a CDATA #IMPLIED b (x|y) 'x' c ENTITY #IMPLIED>\n"
       "<!ENTITY t 'text &#38;#60; \"q\"'>\n<!ENTITY % p 'pe'>\n"
       "<!ENTITY u SYSTEM 'u.bin' NDATA n>\n<!NOTATION n SYSTEM 'viewer'>\n"
       "<!--in the subset--><?pi in the subset?>\n]>\n"
       "<r a='&t;x' c='u'>&t;<e/>&t;</r>",
       true},
      {"<!DOCTYPE r SYSTEM 'r.dtd'><r/>", true},
      {"<!DOCTYPE r PUBLIC '-//X//Y' \"a'b\"><r/>", true},
      {"<!DOCTYPE r []><r/>", true},
      {"<p:r xmlns:p='urn:p' xmlns='urn:d' xmlns:q=\"a'b\" xml:lang='en' p:a='1'>"
       "<q:e xmlns:q='urn:q' q:b='2'/><e xmlns=''/></p:r>",
       true},
      {"<r>\n  <a>\n    <b>1</b>\n  </a>\n\t<c/>\r\n</r>\n", true},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xE9 &#8364;</r>", true},
      {"<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Strict//EN' 'x'><html/>", false},
  };
  TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    WriteFile(folder.File("fixture.xml"), c.xml);
    const XmlDoc doc = Load(folder.File("fixture.xml"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(WrittenAsLibxmlDoes(doc.get()), c.own);
  }
}

// What only the service makes, never a parse: text with "]]>" in a CDATA section, a carriage
// return set as text, created elements, a tree deeper than any parse allows.
TEST(TreeWriter, BuiltTreesAreWrittenAsLibxmlDoes) {
  for (const char* encoding : {"UTF-8", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(encoding ? encoding : "no encoding");
    XmlDoc doc(xmlNewDoc(BAD_CAST "1.0"), &xmlFreeDoc);
    if (encoding != nullptr) doc->encoding = xmlStrdup(BAD_CAST encoding);
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "vantry", nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlAddChild(root, xmlNewCDataBlock(doc.get(), BAD_CAST "a]]>b]]>", 8));
    xmlNodePtr key = xmlNewChild(root, nullptr, BAD_CAST "k", nullptr);
    xmlAddChild(key, xmlNewDocText(doc.get(), BAD_CAST " line\r\nnext <&> \xC3\xA9 "));
    xmlNodePtr deep = root;
    for (int level = 0; level < 2000; ++level) {
      deep = xmlNewChild(deep, nullptr, BAD_CAST "d", nullptr);
    }
    xmlNewChild(root, nullptr, BAD_CAST "empty", nullptr);
    EXPECT_TRUE(WrittenAsLibxmlDoes(doc.get()));
  }
}

// libxml2 writes namespace names as they are, so one holding "<" or "&" no longer loads and
// one holding a tab or line end loads with a space in its place. They are written escaped, and
// every save checks that its bytes read back, whichever writer made them.
TEST(TreeWriter, NamespaceNamesAreEscapedAndReadBack) {
  TempDir folder;
  const struct {
    const char* xml;
    const char* prefix;  // the declaration on the root element that is compared
    const char* href;
  } cases[] = {
      {"<vantry xmlns:p='urn:a&lt;b'><k/></vantry>", "p", "urn:a<b"},
      // libxml2 holds the "&" of a namespace name as the reference it came as.
      {"<vantry xmlns='urn:a&#60;b&amp;c'/>", nullptr, "urn:a<b&#38;c"},
      {"<vantry xmlns:p='a&#9;b&#10;c&#13;d&quot;e&apos;f&gt;'/>", "p", "a\tb\nc\rd\"e'f>"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><vantry xmlns:p='\xE9&lt;&#9;'/>", "p",
       "\xC3\xA9<\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    WriteFile(folder.File("ns.xml"), c.xml);
    FileForm form;
    const XmlDoc doc = Load(folder.File("ns.xml"), &form);
    ASSERT_TRUE(doc);
    const std::string bytes = Serialize(doc.get(), form, "ns.xml");
    ParseError error;
    const XmlDoc again(ParseBytes(bytes, "ns.xml", &error), &xmlFreeDoc);
    ASSERT_TRUE(again) << error.reason << "\n" << bytes;
    const xmlNs* ns = xmlDocGetRootElement(again.get())->nsDef;
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(ns->prefix), c.prefix);
    EXPECT_STREQ(reinterpret_cast<const char*>(ns->href), c.href);
  }
}

}  // namespace
}  // namespace vantry::xml
