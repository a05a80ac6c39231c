// The parse floor: the parser's SAX2 callbacks for content replaced by ones that do nothing.
#include "bench/parse_floor.h"

#include <libxml/parser.h>

#include <climits>
#include <memory>
#include <new>

namespace vantry::bench {
namespace {

struct ContextFreer {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

void Nothing(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
             const xmlChar**) {}
void Nothing(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void Nothing(void*, const xmlChar*, int) {}
void Nothing(void*, const xmlChar*) {}
void Nothing(void*, const xmlChar*, const xmlChar*) {}
void Quiet(void*, xmlErrorPtr) {}

}  // namespace

bool ParseWithoutTree(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const std::unique_ptr<xmlParserCtxt, ContextFreer> context(xmlNewParserCtxt());
  if (!context) throw std::bad_alloc();
  xmlSAXHandler* sax = context->sax;
  sax->startElementNs = Nothing;
  sax->endElementNs = Nothing;
  sax->characters = Nothing;
  sax->ignorableWhitespace = Nothing;
  sax->cdataBlock = Nothing;
  sax->comment = Nothing;
  sax->processingInstruction = Nothing;
  sax->reference = Nothing;
  sax->serror = Quiet;
  // The document node and the document type are still made, as in every load: entities are
  // declared in them.
  xmlDoc* doc = xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()),
                                  nullptr, nullptr, XML_PARSE_NONET);
  const bool well_formed = doc != nullptr && context->wellFormed;
  if (doc != nullptr) xmlFreeDoc(doc);
  return well_formed;
}

}  // namespace vantry::bench
