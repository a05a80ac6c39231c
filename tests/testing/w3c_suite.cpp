// The W3C conformance suite's self-contained cases, unzipped from the project's copy.
#include "tests/testing/w3c_suite.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace vantry::testing {
namespace {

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

void CollectCases(xmlDocPtr collection, xmlNodePtr node, std::vector<SuiteCase>* cases) {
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
std::vector<SuiteCase> ReadCatalog(const std::string& path) {
  std::vector<SuiteCase> cases;
  xmlDocPtr catalog = xmlReadFile(path.c_str(), nullptr, XML_PARSE_DTDLOAD | XML_PARSE_NONET);
  if (catalog == nullptr) throw std::runtime_error("cannot read the catalog " + path);
  for (const std::string& uri : Collections(catalog, xmlDocGetRootElement(catalog))) {
    const std::string wrapper = "<!DOCTYPE w [<!ENTITY c SYSTEM '" + uri + "'>]><w>&c;</w>";
    xmlDocPtr collection =
        xmlReadMemory(wrapper.data(), static_cast<int>(wrapper.size()), uri.c_str(), nullptr,
                      XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_NONET);
    if (collection == nullptr) throw std::runtime_error("cannot read the collection " + uri);
    CollectCases(collection, xmlDocGetRootElement(collection), &cases);
    xmlFreeDoc(collection);
  }
  xmlFreeDoc(catalog);
  return cases;
}

}  // namespace

W3cSuite::W3cSuite() {
  const std::string unzip =
      "unzip -q '" VANTRY_W3C_SUITE_ZIP "' -d '" + folder_.path().string() + "'";
  if (std::system(unzip.c_str()) != 0) throw std::runtime_error("cannot run: " + unzip);
  cases_ = ReadCatalog(folder_.File("xmlconf/xmlconf.xml"));
}

}  // namespace vantry::testing
