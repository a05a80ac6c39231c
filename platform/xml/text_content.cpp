// The bounded walk over an element's text, entities included.
#include "platform/xml/text_content.h"

#include <libxml/entities.h>
#include <libxml/tree.h>

#include <cstring>
#include <vector>

namespace vantry::xml {

bool AppendTextContent(xmlNodePtr element, std::size_t limit, std::string* out) {
  // Each entry is a node whose following siblings are still to be walked after it. Iterative, as
  // nesting through entities can go deeper than the stack should.
  std::vector<xmlNodePtr> pending;
  if (element->children != nullptr) pending.push_back(element->children);
  for (std::size_t visits = 0; !pending.empty(); ++visits) {
    if (visits == limit) return false;
    xmlNodePtr node = pending.back();
    pending.pop_back();
    if (node->next != nullptr) pending.push_back(node->next);
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (node->content != nullptr) {
          const std::size_t length = std::strlen(reinterpret_cast<const char*>(node->content));
          if (length > limit - out->size()) return false;
          out->append(reinterpret_cast<const char*>(node->content), length);
        }
        break;
      case XML_ELEMENT_NODE:
        if (node->children != nullptr) pending.push_back(node->children);
        break;
      case XML_ENTITY_REF_NODE:
        if (xmlEntityPtr entity = xmlGetDocEntity(node->doc, node->name);
            entity != nullptr && entity->children != nullptr) {
          pending.push_back(entity->children);
        }
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace vantry::xml
