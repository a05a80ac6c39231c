// The libxml2 document behind a Document and its Nodes (the Linux DocumentBackend), the
// bookkeeping that keeps node references safe, and the children-by-name indexes that make
// lookups fast. Part of platform/xml; owned jointly by a Document and its Nodes (StateRef,
// document.h); not thread-safe, like the Document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/xml/document_backend.h"
#include "platform/xml/file_form.h"
#include "platform/xml/node_set.h"
#include "platform/xml/path_index.h"
#include "platform/xml/serializer.h"

struct _xmlDoc;
struct _xmlNode;

namespace vantry::xml {

// An element's child elements by unprefixed name, each name's in document order: an open-
// addressing table of name hashes, so a lookup of a missing name reads no element and a found one
// reads only its name. The hash is keyed with a secret drawn per process, so names chosen to
// collide cannot make lookups slow. Names are mostly unique among siblings, so the first of each
// is kept without a list.
class ChildIndex {
 public:
  // Records `child` as the last child of its name.
  void Add(_xmlNode* child);
  // Appends the children named `name` to `out`, in document order.
  void AppendNamed(std::string_view name, NodeSet* out) const;
  // The slots Add and AppendNamed have read so far (for tests of the worst case).
  std::size_t probes() const { return probes_; }

 private:
  // A name as the slots compare it: its hash and, when it has at most 16 bytes, the name itself
  // padded with NULs (names hold none), so that a probe reads no element. Longer names have
  // zero words and are compared with the element's own name.
  struct Key {
    explicit Key(std::string_view name);
    std::uint32_t hash = 0;
    std::array<std::uint64_t, 2> words{};
    std::string_view name;
  };
  struct Slot {  // 32 bytes, so a probe reads one cache line
    std::uint32_t hash = 0;
    std::uint32_t more = 0;     // 0, or 1 + the index in more_ of the name's later children
    _xmlNode* first = nullptr;  // nullptr: the slot is free
    std::array<std::uint64_t, 2> words{};
  };
  std::size_t Find(const Key& key) const;
  void Grow();

  std::vector<Slot> slots_;  // a power of two long, at most three quarters used
  std::size_t used_ = 0;
  std::vector<std::vector<_xmlNode*>> more_;
  mutable std::size_t probes_ = 0;
};

// What the service keeps about one element, reached through the element's _private field: the
// Node references to it and its child index. It outlives the element while references remain,
// with `node` then null, so a stale reference raises instead of touching freed memory.
struct NodeInfo {
  _xmlNode* node = nullptr;
  std::uint32_t refs = 0;
  std::unique_ptr<ChildIndex> index;
};

// The libxml2 backend of the document service (document_backend.h): its elements stay put, so
// lookups answer without a counted reference.
class DocumentState final : public DocumentBackend {
 public:
  // An empty new document: no root, written as UTF-8 with an XML declaration.
  DocumentState();
  ~DocumentState() override;

  NodeInfo* Acquire(Element element) override;
  void AddRef(NodeInfo* info) override { ++info->refs; }
  // The last reference to an element attached nowhere frees it, unless elements under it are
  // still referenced (they then go with the document).
  void Release(NodeInfo* info) noexcept override;
  Element Resolve(NodeInfo* info) override;

  // Reads and parses the file (ParseFile); its form is kept for the next save.
  bool Load(const std::string& path, ParseError* error, const fs::FileStamp* stamp,
            std::optional<std::uint64_t>* digest) override;
  // Serialize (serializer.h), reading back what save_check() asks for; then MarkChecked().
  std::string Serialize(const std::string& path) override;

  // What the next save must read back of what it writes: the whole document while it holds
  // content the service did not make and no save has checked (what a load brought), else the
  // elements changed since the last checked save. Elements freed since then make it the whole.
  SaveCheck save_check() const { return SaveCheck{whole_check_, changed_}; }
  // A save checked what it wrote of the document as it is now.
  void MarkChecked() {
    whole_check_ = false;
    changed_.clear();
  }

  // Kept here, as every lookup starts from it.
  Element Root() override { return root_; }
  // Freed with the document if never attached.
  Element NewElement(std::string_view name) override;
  void Append(Element parent, Element child) override;
  void SetRoot(Element element) override;
  void Remove(Element element) override;
  void ReplaceChildren(Element element, std::string_view text) override;

  std::string Text(Element element) override;
  std::string Name(Element element) override;
  bool HasChildElements(Element element) override;
  void ChildElements(Element parent, NodeSet* out) override;
  // The root element, then for each step the child elements named so (without prefix) of every
  // element selected so far. Builds an element's index once it is seen to have many children.
  void Select(std::string_view path, NodeSet* out) override;
  // Walks one element per level while each level has one match, allocating nothing; the answer
  // is remembered until the document changes, so asking again costs one hash and one probe.
  Lookup SelectFirst(std::span<const std::string_view> steps) override;

 private:
  // Takes ownership of `doc` (nullptr: a new empty document) in place of the current one, whose
  // nodes, attached or not, are freed and whose Node references all become stale.
  void Replace(_xmlDoc* doc);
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
  std::size_t saved_size_ = 0;  // of the last serialisation, to size the next one's buffer
  FileForm form_;               // of the file loaded (a new document: UTF-8, no byte-order mark)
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
