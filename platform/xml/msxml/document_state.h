// The platform's XML document object behind a Document and its Nodes, and the bookkeeping that
// keeps node references safe over it. Part of platform/xml/msxml; owned jointly by a Document
// and its Nodes (StateRef, document.h); not thread-safe, like the Document.
//
// The object hands out a new wrapper for a node on each call, so nodes have no identity here:
// a reference is checked by where its node stands. Elements made and not yet attached are kept
// under a document fragment of the state's own (the nursery), so a node is valid exactly when
// it was found or made since the last load and its ancestors end at the document or at the
// nursery; everything cut off (an old root, the content a text replaced) ends nowhere.
#pragma once

#include <msxml2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/document.h"
#include "platform/xml/file_form.h"
#include "platform/xml/msxml/com_ref.h"
#include "platform/xml/node_set.h"

namespace vantry::xml {

// What a Node reference holds: one reference to the element and the load it came from.
struct NodeInfo {
  msxml::ComRef<IXMLDOMNode> node;
  std::uint32_t refs = 0;
  std::uint64_t load = 0;
  std::uint64_t checked = 0;  // 1 + the generation its place was last checked in; 0: never
};

class DocumentState {
 public:
  // An empty new document object, created by its programmatic identifier, set up to keep white
  // space, to resolve nothing outside the file and to select by XPath.
  DocumentState();
  ~DocumentState();
  DocumentState(const DocumentState&) = delete;
  DocumentState& operator=(const DocumentState&) = delete;

  // Loads the file at `path` (read here, handed to the object as bytes) in place of the content;
  // every Node reference and NodeList becomes stale. Returns false with `*error` filled as the
  // object reports it when the file cannot be read or parsed, and with our own reason for a NUL
  // character anywhere or a declared encoding that contradicts the byte-order mark; the
  // document is then empty. The file's form (file_form.h) is kept for the next save.
  bool Load(const std::string& path, ParseError* error);

  // A new reference (the first) to `node`.
  NodeInfo* Acquire(msxml::ComRef<IXMLDOMNode> node);
  void AddRef(NodeInfo* info) { ++info->refs; }
  // Drops a reference; the last one to an element attached nowhere removes it from the nursery.
  void Release(NodeInfo* info) noexcept;

  // The element `info` refers to. Raises when `info` is null (nothing) or stale.
  IXMLDOMNode* Resolve(NodeInfo* info);

  // The root element, or nothing.
  msxml::ComRef<IXMLDOMNode> Root() const;

  // A new element of that name (already a valid NCName), attached nowhere.
  msxml::ComRef<IXMLDOMNode> NewElement(std::string_view name);

  // Makes `child` the last child of `parent`. Raises unless `child` is attached nowhere and is
  // not `parent` or one of its ancestors, and when an element would then lie deeper than 256
  // levels.
  void Append(IXMLDOMNode* parent, IXMLDOMNode* child);

  // Makes `element` (attached nowhere, or already the root) the root element.
  void SetRoot(IXMLDOMNode* element);

  // Replaces every child of `element` by one text node holding `text` (valid XML text).
  void ReplaceChildren(IXMLDOMNode* element, std::string_view text);

  // Fills `out` with `parent`'s child elements in document order, as Select does.
  void ChildElements(IXMLDOMNode* parent, NodeSet* out);
  // Whether `parent` has a child element.
  bool HasChildElements(IXMLDOMNode* parent) const;
  // Removes `element` from its parent, which must be an element. Raises otherwise.
  void Remove(IXMLDOMNode* element);

  // Fills `out` with the elements `path` selects (selection_path.h), in document order, as
  // opaque pointers that ElementAt turns back; they stay valid until the generation changes.
  void Select(std::string_view path, NodeSet* out);
  static IXMLDOMNode* ElementAt(const NodeSet& nodes, std::size_t index);

  // The whole document as the object serialises it, for writing to `path`, in the form of the
  // file it was loaded from: where the object wrote UTF-8 for a file of UTF-16 units, or dropped
  // a UTF-8 mark, the text is put back into that file's byte order and mark. Raises, naming
  // `path`, when those bytes would not load back as the same document (a declared encoding the
  // object does not write).
  std::string Serialize(std::string_view path) const;

  // Changes whenever the document loses a node, or the selections NodeLists point into are
  // dropped, so a NodeList can tell it is out of date.
  std::uint64_t generation() const { return generation_; }

 private:
  void LoseNodes();
  // Removes every top-level node (the declaration, the root, comments ...).
  void Empty();
  bool InNursery(IXMLDOMNode* node) const;

  msxml::ComRef<IXMLDOMDocument2> doc_;
  msxml::ComRef<IXMLDOMNode> nursery_;
  friend class StateRef;
  std::uint32_t owners_ = 0;  // the StateRefs to this state
  std::uint64_t generation_ = 0;
  std::uint64_t load_ = 0;
  FileForm form_;  // of the file last loaded; a new document's is UTF-8 without a mark
  // The elements of recent selections, which the NodeLists' entries point at.
  std::vector<msxml::ComRef<IXMLDOMNode>> selected_;
};

}  // namespace vantry::xml
