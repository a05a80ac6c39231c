// The store against the W3C XML conformance suite. Opening: every self-contained
// not-well-formed case is refused with a parse error, every valid or invalid (but well-formed)
// case opens. Fidelity: after one new setting is saved into a valid case, the file is the
// original document plus that setting, compared in canonical form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"
#include "tests/testing/w3c_suite.h"

namespace vantry {
namespace {

class Conformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_ = new testing::W3cSuite(); }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  static testing::W3cSuite* suite_;
};

testing::W3cSuite* Conformance::suite_ = nullptr;

TEST_F(Conformance, NotWellFormedCasesAreRefusedAndOthersOpen) {
  std::set<std::string> misses;    // not-wf cases that opened
  std::set<std::string> refusals;  // valid or invalid cases that did not open
  std::size_t not_wf = 0;
  cVantry store;
  for (const testing::SuiteCase& c : suite_->SelfContained()) {
    ASSERT_TRUE(std::filesystem::is_regular_file(c.file)) << c.id << ": " << c.file;
    std::string failure;
    try {
      store.OpenXMLFile(c.file, false);
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Source, "XMLFilename") << c.id;
      EXPECT_NE(error.Number, 0) << c.id;
      failure = error.Description;
    }
    if (c.type == "not-wf") {
      ++not_wf;
      if (failure.empty()) misses.insert(c.id);
    } else if ((c.type == "valid" || c.type == "invalid") && !failure.empty()) {
      refusals.insert(c.id + ": " + failure);
    }
  }
  // How many such cases the suite holds, so a change in selecting them shows.
  EXPECT_EQ(not_wf, 927u);
  // hst-lhs-007 and 008 declare an encoding that contradicts their byte-order mark, which
  // libxml2 follows without a word: the loader refuses them itself.
  EXPECT_THAT(misses, ::testing::IsEmpty());
  EXPECT_THAT(refusals, ::testing::IsEmpty());
}

using XmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

XmlDoc ParseForComparison(const std::string& path) {
  return XmlDoc(
      xmlReadFile(path.c_str(), nullptr, XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET),
      &xmlFreeDoc);
}

std::string Canonical(xmlDocPtr doc) {
  xmlChar* out = nullptr;
  const int size = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &out);
  std::string text = size < 0
                         ? "<no canonical form>"
                         : std::string(reinterpret_cast<char*>(out), static_cast<size_t>(size));
  xmlFree(out);
  return text;
}

TEST_F(Conformance, ASavedSettingIsTheOnlyChangeToAValidDocument) {
  testing::TempDir dir;
  std::size_t compared = 0;
  for (const testing::SuiteCase& c : suite_->SelfContained()) {
    if (c.type != "valid") continue;
    SCOPED_TRACE(c.id);
    const std::string copy = dir.File("case.xml");
    std::filesystem::copy_file(c.file, copy, std::filesystem::copy_options::overwrite_existing);
    const XmlDoc original = ParseForComparison(copy);
    ASSERT_NE(original, nullptr);

    cVantry store;
    ASSERT_TRUE(store.OpenXMLFile(copy, false));
    store.SaveSetting("fidelityapp", "section", "key", "value");

    cVantry reread;
    ASSERT_TRUE(reread.OpenXMLFile(copy, false));
    EXPECT_EQ(reread.GetSetting("fidelityapp", "section", "key"), "value");

    const XmlDoc saved = ParseForComparison(copy);
    ASSERT_NE(saved, nullptr);
    xmlNodePtr added = xmlGetLastChild(xmlDocGetRootElement(saved.get()));
    ASSERT_NE(added, nullptr);
    ASSERT_STREQ(reinterpret_cast<const char*>(added->name), "fidelityapp");
    xmlUnlinkNode(added);
    xmlFreeNode(added);
    EXPECT_EQ(Canonical(saved.get()), Canonical(original.get()));
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace vantry
