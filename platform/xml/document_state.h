// The libxml2 document behind a Document and its Nodes, the bookkeeping that keeps node references
// safe, and the children-by-name indexes that make lookups fast. Part of platform/xml; owned
// jointly by a Document and its Nodes (StateRef, document.h); not thread-safe, like the Document.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/xml/file_parser.h"
#include "platform/xml/node_set.h"
#include "platform/xml/path_index.h"
#include "platform/xml/serializer.h"

struct _xmlDoc;
struct _xmlNode;

namespace vantry::xml {

// An element's child elements by unprefixed name, each name's in document order, keyed by the
// child's own name (which lives as long as the child, and the index no longer than its children).
// The hash is keyed with a secret drawn per process (name_hash.h), so names chosen to collide
// cannot make lookups slow; the library's own hash cannot promise that (bench/README.md).
class ChildIndex {
 public:
  // Records `child` as the last child of its name.
  void Add(_xmlNode* child);
  // Appends the children named `name` to `out`, in document order.
  void AppendNamed(std::string_view name, NodeSet* out) const;

  // For tests of the worst case: the hash `name` is filed under, and the groups of slots past
  // the first (and the slots whose short tag matched in vain) that a lookup of it reads.
  std::size_t HashOf(std::string_view name) const { return children_.hash_function()(name); }
  std::size_t ProbesFor(std::string_view name) const;

 private:
  struct KeyedHash {
    std::size_t operator()(std::string_view name) const;
  };
  // Names are mostly unique among siblings, so one child of each is held without a list.
  absl::flat_hash_map<std::string_view, absl::InlinedVector<_xmlNode*, 1>, KeyedHash> children_;
};

// What the service keeps about one element, reached through the element's _private field: the
// Node references to it and its child index. It outlives the element while references remain,
// with `node` then null, so a stale reference raises instead of touching freed memory.
struct NodeInfo {
  _xmlNode* node = nullptr;
  std::uint32_t refs = 0;
  std::unique_ptr<ChildIndex> index;
};

class DocumentState {
 public:
  // An empty new document: no root, written as UTF-8 with an XML declaration.
  DocumentState();
  ~DocumentState();
  DocumentState(const DocumentState&) = delete;
  DocumentState& operator=(const DocumentState&) = delete;

  _xmlDoc* doc() const { return doc_; }
  // The root element, or nullptr; kept here, as every lookup starts from it.
  _xmlNode* root() const { return root_; }

  // Takes ownership of `doc` (nullptr: a new empty document) in place of the current one, whose
  // nodes, attached or not, are freed and whose Node references all become stale.
  void Replace(_xmlDoc* doc);

  // A new reference to `element`'s NodeInfo (created on first use). Never fails but for memory.
  NodeInfo* Acquire(_xmlNode* element);
  void AddRef(NodeInfo* info) { ++info->refs; }
  // Drops a reference; the last one to an element attached nowhere frees it, unless elements
  // under it are still referenced (they then go with the document).
  void Release(NodeInfo* info) noexcept;

  // The element `info` refers to. Raises when `info` is null (nothing) or stale.
  _xmlNode* Resolve(const NodeInfo* info) const;

  // A new element of that name, attached nowhere, freed with the document if never attached.
  // `name` must already be a valid NCName.
  _xmlNode* NewElement(std::string_view name);

  // Makes `child` the last child of `parent`. Raises unless `child` is attached nowhere and is
  // not `parent` or one of its ancestors, and when an element would then lie deeper than a load
  // accepts (libxml2's depth limit, 256 levels).
  void Append(_xmlNode* parent, _xmlNode* child);

  // Makes `element` (attached nowhere, or already the root) the root element; the old root is
  // freed. Other top-level nodes stay.
  void SetRoot(_xmlNode* element);

  // Unlinks `element` (which has a parent element) and frees it with everything below it.
  void Remove(_xmlNode* element);

  // Frees every child of `element` and adds `text` (a new text node) as its only child.
  void ReplaceChildren(_xmlNode* element, _xmlNode* text);

  // Fills `out` with the elements the selection path `path` selects: the root element, then for
  // each step the child elements named so (without prefix) of every element selected so far, in
  // document order. Raises for a path of another form (selection_path.h), having checked all of
  // it, also past a step that selected nothing. Builds an element's index once it is seen to
  // have many children.
  void Select(std::string_view path, NodeSet* out);
  // The first element, in document order, that Select gives for the path "/*" followed by "/"
  // and each of `steps` (nullptr for none), with its text when it holds one text node alone;
  // raises as Select does, having checked every step. Walks one element per level while each
  // level has one match, allocating nothing; the answer is remembered until the document
  // changes, so asking again costs one hash and one probe.
  PathIndex::Found SelectFirst(std::span<const std::string_view> steps);

  // How the loaded file laid out its characters, which a save keeps (a new document: UTF-8, no
  // byte-order mark).
  FileForm form() const { return form_; }
  void set_form(FileForm form) { form_ = form; }

  // What the next save must read back of what it writes: the whole document while it holds
  // content the service did not make and no save has checked (what a load brought), else the
  // elements changed since the last checked save. Elements freed since then make it the whole.
  SaveCheck save_check() const { return SaveCheck{whole_check_, changed_}; }
  // A save checked what it wrote of the document as it is now.
  void MarkChecked() {
    whole_check_ = false;
    changed_.clear();
  }

  // The size of the document's last serialisation, to size the next one's buffer (0: none yet).
  std::size_t saved_size() const { return saved_size_; }
  void set_saved_size(std::size_t size) { saved_size_ = size; }

  // Changes whenever the document loses a node, so a NodeList can tell it is out of date.
  std::uint64_t generation() const { return generation_; }

 private:
  // One named step of a selection: `out` becomes the children so named of the elements in it,
  // `next` holding them until then.
  void SelectChildren(std::string_view name, NodeSet* out, NodeSet* next);
  void AddChildrenNamed(_xmlNode* parent, std::string_view name, NodeSet* out);
  void BuildIndex(_xmlNode* parent);
  void NoteChanged(_xmlNode* element);
  void FreeSubtree(_xmlNode* node);
  void FreeAll();

  _xmlDoc* doc_;
  _xmlNode* root_ = nullptr;
  friend class StateRef;
  std::uint32_t owners_ = 0;  // the StateRefs to this state
  std::uint64_t generation_ = 0;
  std::size_t saved_size_ = 0;
  FileForm form_;
  bool whole_check_ = false;
  std::vector<_xmlNode*> changed_;  // elements changed since the last checked save
  // NodeInfos whose last reference went, kept for the next Acquire: a lookup makes and drops
  // one for its result every call.
  std::array<NodeInfo*, 16> spare_infos_{};
  std::size_t spare_count_ = 0;
  std::unordered_set<_xmlNode*> unattached_;  // created elements not yet given a parent
  PathIndex paths_;                           // SelectFirst's answers since the last change
};

}  // namespace vantry::xml
