// The seam under the document service: what each backend supplies (document_state.* over
// libxml2, msxml/document_state.cpp over the platform's XML document object) and the layer above
// it (document.cpp: Document, Node, NodeList, Found) is written once over. A backend owns one
// document's tree, keeps node references safe over it, loads, selects and serialises; the layer
// checks arguments, counts references, tracks the file's version and translates errors. Part of
// platform/xml; owned jointly by a Document and its Nodes (StateRef); not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs/file_lock.h"
#include "platform/xml/document.h"
#include "platform/xml/node_set.h"

namespace vantry::xml {

// Every member raises a RaisedError (or std::bad_alloc) on failure. An Element handed to a
// member is one the backend handed out (Root, NewElement, Select, ChildElements, SelectFirst,
// Resolve) and still valid: an element of Select or ChildElements stays so until generation()
// changes; one of Root, NewElement or SelectFirst likewise where answers_stay_put(), and
// otherwise only until the next call, so the layer takes a reference (Acquire) at once.
class DocumentBackend {
 public:
  // What a lookup found: the element (nullptr: none) and, where the backend knows it without
  // reading further, the text of its only child, a text node (else nullptr), valid as long as
  // the element.
  struct Lookup {
    Element element = nullptr;
    const char* text = nullptr;
  };

  DocumentBackend(const DocumentBackend&) = delete;
  DocumentBackend& operator=(const DocumentBackend&) = delete;
  virtual ~DocumentBackend() = default;

  // Changes whenever the document loses a node (and, in a backend that holds its selections,
  // when it drops them), so a NodeList or Found can tell it is out of date.
  std::uint64_t generation() const { return generation_; }

  // Whether the backend's elements stay where they are while generation() stands, so that a
  // lookup's answer needs no counted reference; false where it hands out counted objects only.
  bool answers_stay_put() const { return answers_stay_put_; }

  // A new counted reference to `element`; never fails but for memory.
  virtual NodeInfo* Acquire(Element element) = 0;
  virtual void AddRef(NodeInfo* info) = 0;
  // Drops a reference; the last one to an element attached nowhere frees it.
  virtual void Release(NodeInfo* info) noexcept = 0;
  // The element `info` refers to. Raises when `info` is null (nothing) or no longer belongs to
  // the document (reloaded, or cut off by a change).
  virtual Element Resolve(NodeInfo* info) = 0;

  // Reads the file at `path` in place of the content: every reference becomes stale. Returns
  // false, with `*error` filled and the document empty, when it cannot be read or parsed. With
  // `stamp` (the file's stamp just before, one that may recur) puts in `*digest` the digest
  // (DigestOf) of the bytes loaded, or nothing where they cannot be told.
  virtual bool Load(const std::string& path, ParseError* error, const fs::FileStamp* stamp,
                    std::optional<std::uint64_t>* digest) = 0;
  // The whole document as the bytes of the file `path`, in the form of the file it was loaded
  // from (a new document: UTF-8). Raises, naming `path`, for a document without a root element
  // and for bytes that would not load back as the same document.
  virtual std::string Serialize(const std::string& path) = 0;

  // The root element, or nullptr.
  virtual Element Root() = 0;
  // A new element of that name (an NCName of kMaxNameLength bytes at most), attached nowhere.
  // Raises for a name the document's encoding cannot write.
  virtual Element NewElement(std::string_view name) = 0;
  // Makes `child` the last child of `parent`. Raises unless `child` is attached nowhere and is
  // not `parent` or one of its ancestors, and when an element would then lie deeper than a
  // load accepts (256 levels).
  virtual void Append(Element parent, Element child) = 0;
  // Makes `element` (attached nowhere, or already the root) the root element, freeing any old
  // one; other top-level nodes stay. Raises for an element attached elsewhere.
  virtual void SetRoot(Element element) = 0;
  // Removes `element` with everything below it. Raises unless its parent is an element.
  virtual void Remove(Element element) = 0;
  // Replaces every child of `element` by one text node holding `text` (XML text, kMaxTextLength
  // bytes at most).
  virtual void ReplaceChildren(Element element, std::string_view text) = 0;

  // The element's whole text content, UTF-8; raises rather than build one longer than
  // kMaxTextLength bytes.
  virtual std::string Text(Element element) = 0;
  // The element's qualified name.
  virtual std::string Name(Element element) = 0;
  virtual bool HasChildElements(Element element) = 0;
  // Appends `parent`'s child elements to `out`, in document order.
  virtual void ChildElements(Element parent, NodeSet* out) = 0;
  // Fills `out` with the elements the selection path `path` selects (selection_path.h), in
  // document order. Raises for a path of another form, having checked all of it.
  virtual void Select(std::string_view path, NodeSet* out) = 0;
  // The first element Select gives for "/*" followed by "/" and each of `steps`; raises as
  // Select does, having checked every step.
  virtual Lookup SelectFirst(std::span<const std::string_view> steps) = 0;

 protected:
  explicit DocumentBackend(bool answers_stay_put) : answers_stay_put_(answers_stay_put) {}
  // For the backend to call whenever generation() must change.
  void AdvanceGeneration() { ++generation_; }

 private:
  friend class StateRef;
  std::uint32_t owners_ = 0;  // the StateRefs to this backend
  std::uint64_t generation_ = 0;
  const bool answers_stay_put_;
};

// A new empty document of the backend the build links: no root, written as UTF-8. Owned by the
// caller (StateRef).
DocumentBackend* NewDocumentBackend();

}  // namespace vantry::xml
