// The loader against the W3C XML conformance suite: every self-contained not-well-formed case
// must be refused with a parse error, every self-contained valid or invalid (but well-formed) case
// must load. The suite is unzipped into a temporary folder; its catalog is read with libxml2
// directly, with entity loading, which the loader itself never does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/xml/document.h"
#include "platform/xml/test_files.h"

namespace vantry::xml {
namespace {

struct Case {
  std::string id;
  std::string type;  // "valid", "invalid", "not-wf" or "error"
  std::string file;
};

std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// A case is self-contained XML 1.0 (fifth edition) when it needs no entity from outside and is
// not restricted to other versions or editions. Cases of the namespaces recommendation are left
// out: namespace errors are not well-formedness errors, and the loader accepts them as libxml2
// does.
bool Selected(xmlNodePtr test) {
  const std::string entities = Attribute(test, "ENTITIES");  // absent means "none"
  if (!entities.empty() && entities != "none") return false;
  if (Attribute(test, "RECOMMENDATION").starts_with("NS")) return false;
  const std::string version = Attribute(test, "VERSION");
  if (!version.empty() && version != "1.0") return false;
  const std::string edition = Attribute(test, "EDITION");
  return edition.empty() || edition.find('5') != std::string::npos;
}

// The absolute locations of the collections the catalog includes as external entities.
std::set<std::string> Collections(xmlDocPtr catalog, xmlNodePtr node) {
  std::set<std::string> found;
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) found.merge(Collections(catalog, child));
    if (child->type != XML_ENTITY_REF_NODE) continue;
    const xmlEntityPtr entity = xmlGetDocEntity(catalog, child->name);
    if (entity != nullptr && entity->URI != nullptr) {
      found.insert(reinterpret_cast<const char*>(entity->URI));
    }
  }
  return found;
}

void CollectCases(xmlDocPtr collection, xmlNodePtr node, std::vector<Case>* cases) {
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    CollectCases(collection, child, cases);
    if (!xmlStrEqual(child->name, BAD_CAST "TEST") || !Selected(child)) continue;
    xmlChar* base = xmlNodeGetBase(collection, child);
    xmlChar* file = xmlBuildURI(BAD_CAST Attribute(child, "URI").c_str(), base);
    cases->push_back(
        {Attribute(child, "ID"), Attribute(child, "TYPE"), reinterpret_cast<const char*>(file)});
    xmlFree(file);
    xmlFree(base);
  }
}

// The selected cases of the catalog at `path`. Each collection is read on its own, so its cases'
// files are found relative to the collection itself, as XML Base says for external entities (the
// catalog's own xml:base for one collection is wrong).
std::vector<Case> ReadCatalog(const std::string& path) {
  std::vector<Case> cases;
  xmlDocPtr catalog = xmlReadFile(path.c_str(), nullptr, XML_PARSE_DTDLOAD | XML_PARSE_NONET);
  EXPECT_NE(catalog, nullptr) << path;
  if (catalog == nullptr) return cases;
  for (const std::string& uri : Collections(catalog, xmlDocGetRootElement(catalog))) {
    const std::string wrapper = "<!DOCTYPE w [<!ENTITY c SYSTEM '" + uri + "'>]><w>&c;</w>";
    xmlDocPtr collection =
        xmlReadMemory(wrapper.data(), static_cast<int>(wrapper.size()), uri.c_str(), nullptr,
                      XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_NONET);
    EXPECT_NE(collection, nullptr) << uri;
    if (collection == nullptr) continue;
    CollectCases(collection, xmlDocGetRootElement(collection), &cases);
    xmlFreeDoc(collection);
  }
  xmlFreeDoc(catalog);
  return cases;
}

TEST(XmlConformance, SelfContainedCasesAreJudgedAsTheSuiteSays) {
  if (!std::filesystem::exists(VANTRY_XML_TEST_SUITE)) GTEST_SKIP() << "no " VANTRY_XML_TEST_SUITE;
  testing::TempFolder folder;
  const std::string unzip =
      "unzip -q '" VANTRY_XML_TEST_SUITE "' -d '" + folder.path().string() + "'";
  ASSERT_EQ(std::system(unzip.c_str()), 0) << unzip;

  const std::vector<Case> cases = ReadCatalog(folder.File("xmlconf/xmlconf.xml"));

  std::set<std::string> misses;    // not-wf cases that loaded
  std::set<std::string> refusals;  // valid or invalid cases that did not load
  std::size_t not_wf = 0;
  auto doc = CreateDocument("MSXML2.DOMDocument");
  for (const Case& c : cases) {
    ASSERT_TRUE(std::filesystem::is_regular_file(c.file)) << c.id << ": " << c.file;
    const bool loaded = doc->Load(c.file);
    EXPECT_EQ(loaded, doc->parse_error().error_code == 0) << c.id;
    if (c.type == "not-wf") {
      ++not_wf;
      if (loaded) misses.insert(c.id);
    } else if (c.type == "valid" || c.type == "invalid") {
      if (!loaded) refusals.insert(c.id + ": " + doc->parse_error().reason);
    }
  }
  // The suite's own count of these cases, so a change in selecting them shows.
  EXPECT_EQ(not_wf, 927u);
  // Both declare an encoding that contradicts their byte-order mark; libxml2 follows the mark.
  EXPECT_THAT(misses, ::testing::ElementsAre("hst-lhs-007", "hst-lhs-008"));
  EXPECT_THAT(refusals, ::testing::IsEmpty());
}

}  // namespace
}  // namespace vantry::xml
