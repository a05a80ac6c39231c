// The libxml2 backend: node bookkeeping and child indexes over libxml2's tree, its load, text and
// serialisation.
#include "platform/xml/document_state.h"

#include <libxml/tree.h>
// tree.h first: dict.h relies on its xmlChar.
#include <libxml/dict.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/text.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/file_parser.h"
#include "platform/xml/libxml_setup.h"
#include "platform/xml/name_hash.h"
#include "platform/xml/selection_path.h"
#include "platform/xml/serializer.h"
#include "platform/xml/text_content.h"
#include "platform/xml/xml_chars.h"

namespace vantry::xml {
namespace {

// Elements with more element children than this get an index; below it a scan is as fast.
constexpr std::size_t kIndexThreshold = 8;

static_assert(kMaxNameLength == XML_MAX_NAME_LENGTH, "a created name must load again");
static_assert(kMaxTextLength == XML_MAX_TEXT_LENGTH, "a text set must load again");

NodeInfo* InfoOf(xmlNodePtr node) { return static_cast<NodeInfo*>(node->_private); }

std::string_view NameOf(xmlNodePtr node) { return reinterpret_cast<const char*>(node->name); }

// Whether `node`'s name is `name`, which holds no NUL; cheaper than measuring the name first, and
// inline because names are short.
bool HasName(xmlNodePtr node, std::string_view name) {
  const char* own = reinterpret_cast<const char*>(node->name);
  for (char c : name) {
    if (*own++ != c) return false;  // also stops at the end of a shorter name
  }
  return *own == '\0';
}

// Prefixed elements (a:b) never match a step: their name is not the step's name.
bool IsUnprefixedElement(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && (node->ns == nullptr || node->ns->prefix == nullptr);
}

// The number of element levels from `element` down to its deepest descendant, itself included.
std::size_t ElementHeight(xmlNodePtr element) {
  std::size_t height = 0;
  std::vector<std::pair<xmlNodePtr, std::size_t>> pending = {{element, 1}};
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    height = std::max(height, level);
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) pending.emplace_back(child, level + 1);
    }
  }
  return height;
}

// The text of `element` when its only child is a text node, else nullptr.
const char* OnlyText(xmlNodePtr element) {
  if (element == nullptr) return nullptr;
  xmlNodePtr only = element->children;
  if (only == nullptr || only->next != nullptr || only->type != XML_TEXT_NODE) return nullptr;
  return reinterpret_cast<const char*>(only->content);
}

xmlDocPtr NewEmptyDocument() {
  // The first document of a freshly loaded module may be made on several threads at once.
  PrepareLibxml();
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

// The element after `node` in document order within `top`'s subtree, or nullptr. Entity
// references are not entered: their children belong to the entity's declaration.
xmlNodePtr NextElement(xmlNodePtr node, xmlNodePtr top) {
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return child;
  }
  for (; node != top; node = node->parent) {
    for (xmlNodePtr sibling = node->next; sibling != nullptr; sibling = sibling->next) {
      if (sibling->type == XML_ELEMENT_NODE) return sibling;
    }
  }
  return nullptr;
}

// Calls `visit` for `top` and every element under it, in document order. Allocates nothing, so
// it can run where nothing may fail; `visit` must not change the tree.
template <typename Visit>
void ForEachElement(xmlNodePtr top, Visit visit) {
  for (xmlNodePtr node = top; node != nullptr; node = NextElement(node, top)) visit(node);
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

ChildIndex::Key::Key(std::string_view text) : name(text) {
  if (name.size() <= sizeof words) {
    std::memcpy(words.data(), name.data(), name.size());
    hash = HashWords(words, name.size());
  } else {
    hash = HashName(name);
  }
}

void ChildIndex::Add(xmlNodePtr child) {
  if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
  const Key key(NameOf(child));
  Slot& slot = slots_[Find(key)];
  if (slot.first == nullptr) {
    slot = Slot{key.hash, 0, child, key.words};
    ++used_;
    return;
  }
  if (slot.more == 0) {
    more_.emplace_back();
    slot.more = static_cast<std::uint32_t>(more_.size());
  }
  more_[slot.more - 1].push_back(child);
}

void ChildIndex::AppendNamed(std::string_view name, NodeSet* out) const {
  if (slots_.empty()) return;
  const Slot& slot = slots_[Find(Key(name))];
  if (slot.first == nullptr) return;
  out->push_back(slot.first);
  if (slot.more != 0) {
    for (xmlNodePtr child : more_[slot.more - 1]) out->push_back(child);
  }
}

std::size_t ChildIndex::Find(const Key& key) const {
  const std::size_t mask = slots_.size() - 1;
  const bool inline_name = key.name.size() <= sizeof key.words;
  std::size_t i = key.hash & mask;
  ++probes_;
  for (;; i = (i + 1) & mask, ++probes_) {
    const Slot& slot = slots_[i];
    if (slot.first == nullptr) return i;
    if (slot.hash != key.hash || slot.words[0] != key.words[0] || slot.words[1] != key.words[1]) {
      continue;
    }
    if (inline_name || HasName(slot.first, key.name)) return i;
  }
}

void ChildIndex::Grow() {
  std::vector<Slot> old(std::max<std::size_t>(16, slots_.size() * 2));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.first == nullptr) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].first != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

DocumentBackend* NewDocumentBackend() { return new DocumentState(); }

DocumentState::DocumentState() : DocumentBackend(true), doc_(NewEmptyDocument()) {}

DocumentState::~DocumentState() {
  FreeAll();
  for (std::size_t i = 0; i < spare_count_; ++i) delete spare_infos_[i];
}

void DocumentState::FreeAll() {
  while (!unattached_.empty()) FreeSubtree(*unattached_.begin());
  if (xmlNodePtr root = xmlDocGetRootElement(doc_)) {
    xmlUnlinkNode(root);
    FreeSubtree(root);
  }
  xmlFreeDoc(doc_);
  doc_ = nullptr;
  root_ = nullptr;
}

void DocumentState::Replace(xmlDocPtr doc) {
  whole_check_ = doc != nullptr;
  changed_.clear();
  if (doc == nullptr) doc = NewEmptyDocument();
  AdvanceGeneration();
  paths_.Invalidate();
  FreeAll();
  doc_ = doc;
  root_ = xmlDocGetRootElement(doc);
}

void DocumentState::NoteChanged(xmlNodePtr element) {
  // Past many changes between two saves, reading back the whole costs less than the parts: a
  // batch of some hundred sets still checks only what it changed.
  constexpr std::size_t kMostChanged = 1024;
  if (whole_check_) return;
  if (changed_.size() == kMostChanged) {
    whole_check_ = true;
    changed_.clear();
    return;
  }
  changed_.push_back(element);
}

NodeInfo* DocumentState::Acquire(xmlNodePtr element) {
  NodeInfo* info = InfoOf(element);
  if (info == nullptr) {
    if (spare_count_ > 0) {
      info = spare_infos_[--spare_count_];
      info->node = element;
    } else {
      info = new NodeInfo{element, 0, nullptr};
    }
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
    if (spare_count_ < spare_infos_.size()) {
      spare_infos_[spare_count_++] = info;
    } else {
      delete info;
    }
  }
}

Element DocumentState::Resolve(NodeInfo* info) {
  if (info == nullptr) RaiseRefused("The node reference is nothing");
  if (info->node == nullptr) {
    RaiseRefused(
        "The node no longer belongs to its document (its document was reloaded or the part "
        "holding it was replaced)");
  }
  return info->node;
}

bool DocumentState::Load(const std::string& path, ParseError* error, const fs::FileStamp* stamp,
                         std::optional<std::uint64_t>* digest) {
  FileForm form;
  std::uint64_t read = 0;
  // The parse reads the file once, so the digest is of the very bytes loaded.
  xmlDocPtr doc = ParseFile(path, error, &form, stamp != nullptr ? &read : nullptr);
  Replace(doc);
  form_ = doc != nullptr ? form : FileForm();
  if (stamp != nullptr) *digest = read;
  return doc != nullptr;
}

std::string DocumentState::Serialize(const std::string& path) {
  std::string bytes = xml::Serialize(doc_, form_, path, saved_size_, save_check());
  MarkChecked();
  saved_size_ = bytes.size();
  return bytes;
}

xmlNodePtr DocumentState::NewElement(std::string_view name) {
  if (!CanWriteName(doc_, name)) {
    RaiseRefused(runtime::QuotedForMessage(name) + " cannot be written in the document's encoding");
  }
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
    RaiseRefused("The element to append is already part of the document");
  }
  std::size_t depth = ElementHeight(child);
  for (xmlNodePtr up = parent; up != nullptr; up = up->parent) {
    if (up == child) RaiseRefused("An element cannot be appended below itself");
    if (up->type == XML_ELEMENT_NODE) ++depth;
  }
  // A deeper element would be saved into a file that no later load accepts.
  if (depth > xmlParserMaxDepth) {
    RaiseRefused("The element would lie " + std::to_string(depth) +
                 " levels deep; a settings file holds at most " +
                 std::to_string(xmlParserMaxDepth));
  }
  NoteChanged(child);
  paths_.Invalidate();
  NodeInfo* info = InfoOf(parent);
  if (info != nullptr && info->index) info->index->Add(child);
  xmlAddChild(parent, child);
  unattached_.erase(child);
}

void DocumentState::SetRoot(xmlNodePtr element) {
  if (element == root_) return;
  if (element->parent != nullptr || !unattached_.contains(element)) {
    RaiseRefused("The new root element is already part of the document");
  }
  NoteChanged(element);
  paths_.Invalidate();
  xmlNodePtr old = xmlDocSetRootElement(doc_, element);
  root_ = element;
  unattached_.erase(element);
  if (old != nullptr) FreeSubtree(old);
}

void DocumentState::Remove(xmlNodePtr element) {
  xmlNodePtr parent = element->parent;
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) {
    RaiseRefused("Only an element inside the root element can be removed");
  }
  xmlUnlinkNode(element);
  DropIndex(parent);
  FreeSubtree(element);
}

void DocumentState::ReplaceChildren(xmlNodePtr element, std::string_view value) {
  // An empty view may have no data at all; libxml2 would then make a text node without
  // content, which readers take for a null string.
  const char* bytes = value.empty() ? "" : value.data();
  xmlNodePtr text = xmlNewDocTextLen(doc_, reinterpret_cast<const xmlChar*>(bytes),
                                     static_cast<int>(value.size()));
  if (text == nullptr) throw std::bad_alloc();
  paths_.Invalidate();
  for (xmlNodePtr child = element->children; child != nullptr;) {
    xmlNodePtr next = child->next;
    xmlUnlinkNode(child);
    FreeSubtree(child);
    child = next;
  }
  DropIndex(element);
  xmlAddChild(element, text);
  NoteChanged(element);
}

void DocumentState::Select(std::string_view path, NodeSet* out) {
  std::string_view steps = SelectionSteps(path);
  out->clear();
  if (root_ != nullptr) out->push_back(root_);
  NodeSet next;
  std::string_view step;
  // Checking and walking in one pass: nothing the walk does shows before the whole path is
  // known good, so a bad step raises wherever it is.
  while (NextStep(path, &steps, &step)) SelectChildren(step, out, &next);
}

DocumentBackend::Lookup DocumentState::SelectFirst(std::span<const std::string_view> steps) {
  const PathIndex::Key key(steps);
  // Only checked steps are ever remembered, so an answer found needs no check.
  if (key.usable()) {
    if (const PathIndex::Found* found = paths_.Find(key)) return {found->element, found->text};
  }
  for (std::string_view step : steps) CheckStep(step);
  xmlNodePtr node = root_;
  NodeSet found;
  for (std::size_t i = 0; i < steps.size() && node != nullptr; ++i) {
    if (steps[i].empty()) continue;
    found.clear();
    AddChildrenNamed(node, steps[i], &found);
    if (found.size() > 1) {
      // Several elements of the name: the first in document order may lie under any of them.
      NodeSet next;
      for (++i; i < steps.size(); ++i) SelectChildren(steps[i], &found, &next);
      node = found.empty() ? nullptr : found[0];
      break;
    }
    node = found.empty() ? nullptr : found[0];
  }
  const PathIndex::Found answer{node, OnlyText(node)};
  if (key.usable()) paths_.Insert(key, answer);
  return {answer.element, answer.text};
}

std::string DocumentState::Text(xmlNodePtr element) {
  if (const char* only = OnlyText(element)) return only;
  std::string text;
  if (!AppendTextContent(element, kMaxTextLength, &text)) {
    RaiseRefused("The element's text is longer than a value may be (more than " +
                 std::to_string(kMaxTextLength) + " bytes once its entities are expanded)");
  }
  return text;
}

std::string DocumentState::Name(xmlNodePtr element) {
  std::string name;
  if (element->ns != nullptr && element->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(element->ns->prefix);
    name += ':';
  }
  name += NameOf(element);
  return name;
}

bool DocumentState::HasChildElements(xmlNodePtr element) {
  for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

void DocumentState::ChildElements(xmlNodePtr parent, NodeSet* out) {
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) out->push_back(child);
  }
}

void DocumentState::SelectChildren(std::string_view name, NodeSet* out, NodeSet* next) {
  if (out->empty() || name.empty()) return;
  next->clear();
  for (std::size_t i = 0; i < out->size(); ++i) AddChildrenNamed((*out)[i], name, next);
  out->swap(*next);
}

void DocumentState::AddChildrenNamed(xmlNodePtr parent, std::string_view name, NodeSet* out) {
  if (const NodeInfo* info = InfoOf(parent); info != nullptr && info->index) {
    info->index->AppendNamed(name, out);
    return;
  }
  std::size_t elements = 0;
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    ++elements;
    if (IsUnprefixedElement(child) && HasName(child, name)) out->push_back(child);
  }
  if (elements > kIndexThreshold) BuildIndex(parent);
}

void DocumentState::BuildIndex(xmlNodePtr parent) {
  auto index = std::make_unique<ChildIndex>();
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (IsUnprefixedElement(child)) index->Add(child);
  }
  NodeInfo* info = InfoOf(parent);
  if (info == nullptr) {
    info = new NodeInfo{parent, 0, nullptr};
    parent->_private = info;
  }
  info->index = std::move(index);
}

void DocumentState::FreeSubtree(xmlNodePtr node) {
  AdvanceGeneration();
  paths_.Invalidate();
  if (node->type == XML_ELEMENT_NODE) {
    // The element may be among the changed ones, or hold some: check all at the next save.
    if (!changed_.empty()) {
      whole_check_ = true;
      changed_.clear();
    }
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
