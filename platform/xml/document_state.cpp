// Node bookkeeping and child indexes over libxml2's tree.
#include "platform/xml/document_state.h"

#include <libxml/tree.h>
// tree.h first: dict.h relies on its xmlChar.
#include <libxml/dict.h>

#include <new>
#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"

namespace vantry::xml {
namespace {

// Elements with more element children than this get an index; below it a scan is as fast.
constexpr std::size_t kIndexThreshold = 16;

[[noreturn]] void RaiseMisuse(const std::string& description) {
  throw runtime::RaisedError(runtime::kInvalidProcedureCall, std::string(kErrorSource),
                             description);
}

NodeInfo* InfoOf(xmlNodePtr node) { return static_cast<NodeInfo*>(node->_private); }

std::string_view NameOf(xmlNodePtr node) { return reinterpret_cast<const char*>(node->name); }

// Prefixed elements (a:b) never match a step: their name is not the step's name.
bool IsUnprefixedElement(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && (node->ns == nullptr || node->ns->prefix == nullptr);
}

xmlDocPtr NewEmptyDocument() {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (doc == nullptr) throw std::bad_alloc();
  doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
  doc->dict = xmlDictCreate();
  doc->standalone = -2;  // a declaration without a standalone attribute
  if (doc->encoding == nullptr || doc->dict == nullptr) {
    xmlFreeDoc(doc);
    throw std::bad_alloc();
  }
  return doc;
}

// Calls `visit` for `top` and every element under it. Entity references are not entered: their
// children belong to the entity's declaration.
template <typename Visit>
void ForEachElement(xmlNodePtr top, Visit visit) {
  std::vector<xmlNodePtr> pending{top};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    visit(node);
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
    }
  }
}

bool HasReferencedElements(xmlNodePtr top) {
  bool referenced = false;
  ForEachElement(top, [&](xmlNodePtr node) {
    if (node != top && InfoOf(node) != nullptr && InfoOf(node)->refs > 0) referenced = true;
  });
  return referenced;
}

void DropIndex(xmlNodePtr element) {
  NodeInfo* info = InfoOf(element);
  if (info == nullptr) return;
  info->index.reset();
  if (info->refs == 0) {
    element->_private = nullptr;
    delete info;
  }
}

}  // namespace

DocumentState::DocumentState() : doc_(NewEmptyDocument()) {}

DocumentState::~DocumentState() { FreeAll(); }

void DocumentState::FreeAll() {
  for (xmlNodePtr node : std::vector<xmlNodePtr>(unattached_.begin(), unattached_.end())) {
    FreeSubtree(node);
  }
  if (xmlNodePtr root = xmlDocGetRootElement(doc_)) {
    xmlUnlinkNode(root);
    FreeSubtree(root);
  }
  xmlFreeDoc(doc_);
  doc_ = nullptr;
}

void DocumentState::Replace(xmlDocPtr doc) {
  if (doc == nullptr) doc = NewEmptyDocument();
  FreeAll();
  doc_ = doc;
}

NodeInfo* DocumentState::Acquire(xmlNodePtr element) {
  NodeInfo* info = InfoOf(element);
  if (info == nullptr) {
    info = new NodeInfo{element, 0, nullptr};
    element->_private = info;
  }
  ++info->refs;
  return info;
}

void DocumentState::Release(NodeInfo* info) noexcept {
  if (--info->refs > 0) return;
  xmlNodePtr node = info->node;
  if (node == nullptr) {
    delete info;
  } else if (node->parent == nullptr && !HasReferencedElements(node)) {
    FreeSubtree(node);  // an element attached nowhere that nobody can reach any more
  } else if (!info->index) {
    node->_private = nullptr;
    delete info;
  }
}

xmlNodePtr DocumentState::Resolve(const NodeInfo* info) const {
  if (info == nullptr) RaiseMisuse("The node reference is nothing");
  if (info->node == nullptr) {
    RaiseMisuse(
        "The node no longer belongs to its document (its document was reloaded or the part "
        "holding it was replaced)");
  }
  return info->node;
}

xmlNodePtr DocumentState::NewElement(std::string_view name) {
  const std::string terminated(name);
  xmlNodePtr element = xmlNewDocNode(doc_, nullptr, BAD_CAST terminated.c_str(), nullptr);
  if (element == nullptr) throw std::bad_alloc();
  try {
    unattached_.insert(element);
  } catch (...) {
    xmlFreeNode(element);
    throw;
  }
  return element;
}

void DocumentState::Append(xmlNodePtr parent, xmlNodePtr child) {
  if (child->parent != nullptr || !unattached_.contains(child)) {
    RaiseMisuse("The element to append is already part of the document");
  }
  for (xmlNodePtr up = parent; up != nullptr; up = up->parent) {
    if (up == child) RaiseMisuse("An element cannot be appended below itself");
  }
  NodeInfo* info = InfoOf(parent);
  if (info != nullptr && info->index) (*info->index)[NameOf(child)].push_back(child);
  xmlAddChild(parent, child);
  unattached_.erase(child);
}

void DocumentState::SetRoot(xmlNodePtr element) {
  if (element == xmlDocGetRootElement(doc_)) return;
  if (element->parent != nullptr || !unattached_.contains(element)) {
    RaiseMisuse("The new root element is already part of the document");
  }
  xmlNodePtr old = xmlDocSetRootElement(doc_, element);
  unattached_.erase(element);
  if (old != nullptr) FreeSubtree(old);
}

void DocumentState::ReplaceChildren(xmlNodePtr element, xmlNodePtr text) {
  for (xmlNodePtr child = element->children; child != nullptr;) {
    xmlNodePtr next = child->next;
    xmlUnlinkNode(child);
    FreeSubtree(child);
    child = next;
  }
  DropIndex(element);
  xmlAddChild(element, text);
}

void DocumentState::SelectChildren(const std::vector<xmlNodePtr>& parents, std::string_view name,
                                   std::vector<xmlNodePtr>* out) {
  for (xmlNodePtr parent : parents) AddChildrenNamed(parent, name, out);
}

void DocumentState::AddChildrenNamed(xmlNodePtr parent, std::string_view name,
                                     std::vector<xmlNodePtr>* out) {
  if (const NodeInfo* info = InfoOf(parent); info != nullptr && info->index) {
    if (auto found = info->index->find(name); found != info->index->end()) {
      out->insert(out->end(), found->second.begin(), found->second.end());
    }
    return;
  }
  std::size_t elements = 0;
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    ++elements;
    if (IsUnprefixedElement(child) && NameOf(child) == name) out->push_back(child);
  }
  if (elements > kIndexThreshold) BuildIndex(parent);
}

void DocumentState::BuildIndex(xmlNodePtr parent) {
  auto index = std::make_unique<ChildIndex>();
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (IsUnprefixedElement(child)) (*index)[NameOf(child)].push_back(child);
  }
  NodeInfo* info = InfoOf(parent);
  if (info == nullptr) {
    info = new NodeInfo{parent, 0, nullptr};
    parent->_private = info;
  }
  info->index = std::move(index);
}

void DocumentState::FreeSubtree(xmlNodePtr node) {
  if (node->type == XML_ELEMENT_NODE) {
    ForEachElement(node, [](xmlNodePtr element) {
      NodeInfo* info = InfoOf(element);
      if (info == nullptr) return;
      element->_private = nullptr;
      info->node = nullptr;
      info->index.reset();
      if (info->refs == 0) delete info;
    });
    unattached_.erase(node);
  }
  xmlFreeNode(node);
}

}  // namespace vantry::xml
