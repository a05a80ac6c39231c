// The XML document service: a settings file held in memory, over the backend the build links
// (document_backend.h: libxml2 on Linux, the platform's XML document object on Windows). Part of
// platform/xml; no type of either backend appears here (elements are opaque pointers). A
// Document, its Nodes and NodeLists are used on one thread at a time. Nodes are counted
// references that keep their document alive; a node is valid while it belongs to the document
// (replacing the root element or loading another file detaches the old nodes, and using a
// detached node raises). Every failure raises a vantry::runtime::RaisedError: invalid procedure
// call (5) for a refused argument or a stale node, out of memory (7), the file errors of Save
// (70, 76, 61, ...), cannot create object (429).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs/file_lock.h"
#include "platform/fs/file_version.h"
#include "platform/xml/node_set.h"

namespace vantry::xml {

class DocumentBackend;  // one document's tree in the backend (document_backend.h)
struct NodeInfo;        // what the backend keeps about one referenced element

// Parse error codes are kParseErrorBase plus libxml2's error number (its xmlParserErrors, which
// include its I/O errors: 1500 unreadable, 1501 permission denied, 1517 is a directory, 1524 no
// such file; 4 is an empty file), so they are negative, never 0, and stable across runs.
// kParseErrorBase is 0x80580000.
inline constexpr std::int32_t kParseErrorBase = -0x7FA80000;

// What the last failed load found wrong: a non-zero code and a reason a person can act on,
// naming the file and the line and column of the first error (line and column are 0 when the
// file could not be read). error_code is 0 after a successful load.
struct ParseError {
  std::int32_t error_code = 0;
  std::string reason;
  std::int32_t line = 0;
  std::int32_t column = 0;
};

class Node;
class Found;

// A counted reference to the state a Document shares with its Nodes and NodeLists (the last one
// frees it). The count is not atomic: they are all used on one thread at a time, and a lookup
// takes and drops several references.
class StateRef {
 public:
  StateRef() = default;
  explicit StateRef(DocumentBackend* state);  // a new reference to `state`, which it then owns
  StateRef(const StateRef& other);
  StateRef(StateRef&& other) noexcept;
  StateRef& operator=(StateRef other) noexcept;
  ~StateRef();

  DocumentBackend* operator->() const { return state_; }
  DocumentBackend* get() const { return state_; }
  bool operator==(const StateRef& other) const { return state_ == other.state_; }

 private:
  DocumentBackend* state_ = nullptr;
};

// The elements one selection found, in document order, kept without a reference each: a Node is
// made only for the item asked for. The list keeps its document alive; it goes out of date when
// the document loses any node afterwards (a text replaced, a root replaced, a reload), and then
// raises instead of handing out an element that may be gone.
class NodeList {
 public:
  NodeList() = default;

  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }

  // A reference to the element at `index`. Raises a RaisedError (invalid procedure call) when
  // `index` is not below size() or the list is out of date.
  Node at(std::size_t index) const;

 private:
  friend class Node;
  StateRef state_;
  std::uint64_t generation_ = 0;
  NodeSet nodes_;
};

// A counted reference to one element of a document, or nothing (the default). Every operation
// raises a RaisedError when the reference is nothing or no longer valid.
class Node {
 public:
  Node() = default;
  Node(const Node& other);
  Node(Node&& other) noexcept;
  Node& operator=(Node other) noexcept;
  ~Node();

  // A counted reference to the element `found` holds (nothing for nothing), to keep. Raises as
  // the members of Found do when `found` is out of date.
  explicit Node(const Found& found);

  explicit operator bool() const { return info_ != nullptr; }

  // The elements that `path` selects, in document order. `path` is "/*" then "/name" steps: "/*"
  // is the document's root element whatever its name, each step selects the child elements
  // of exactly that name of every node selected so far, and an empty step is skipped. The path
  // is evaluated from the document whichever node it is asked of. Raises for any other form,
  // and for a step that is not an XML name without a colon; so caller text can never select
  // more than the elements it names.
  NodeList SelectNodes(std::string_view path) const;

  // The first element, in document order, that SelectNodes selects for the path "/*" followed by
  // "/" and each of `steps`; nothing when there is none. Raises as SelectNodes does for a step
  // that is neither empty nor an XML name without a colon, having checked every step. Builds no
  // path text and allocates nothing for ordinary documents and names.
  Node SelectFirst(std::span<const std::string_view> steps) const;

  // Appends `child` (an element made by Document::CreateElement and attached nowhere) as this
  // node's last child. Raises when `child` is nothing, already attached, of another document,
  // or this node itself or one of its ancestors, and when an element would then lie more than
  // 256 levels deep, which no later load would accept.
  void AppendChild(const Node& child) const;

  // The node's whole text content (all descendant text and CDATA, entity references as their
  // replacement text), exactly as stored, UTF-8. Raises rather than build a text longer than
  // SetText accepts, so a small file of nested entity references cannot make a read take
  // unbounded memory.
  std::string Text() const;

  // Replaces all the node's children by one text node holding `value` as it is; references to
  // elements below it become invalid. Raises, and changes nothing, for a value XML 1.0 cannot
  // carry (invalid UTF-8, NUL, control characters other than tab, LF and CR, surrogates, U+FFFE
  // and U+FFFF) and for one longer than a load accepts (10,000,000 bytes).
  void SetText(std::string_view value) const;

  // The element's qualified name (for tests and tools).
  std::string Name() const;

  // The element's child elements, in document order.
  NodeList ChildElements() const;

  // Whether the element has at least one child element.
  bool HasChildElements() const;

  // Removes the element, with everything in it, from its parent and frees it; references to it
  // and below it become invalid. Raises for the root element and for one attached nowhere.
  void Remove() const;

 private:
  friend class Document;
  friend class NodeList;
  friend class Found;
  // Takes over one reference already counted in `info`.
  Node(StateRef state, NodeInfo* info);
  // The element referred to. Raises when the reference is nothing or stale.
  Element Resolved() const;

  StateRef state_;
  NodeInfo* info_ = nullptr;
};

// The answer of one lookup, for use at once: an element of a document, or nothing, held
// without a counted reference, so that a read counts and allocates nothing but its text. It is
// valid until its document next changes (an element added or removed, a text set, a load) and
// only while the document lives: a member used after a change that lost nodes raises, and one
// used later still is a fault of the caller. Node(found) makes a reference to keep.
class Found {
 public:
  Found() = default;

  explicit operator bool() const { return element_ != nullptr || static_cast<bool>(kept_); }

  // As the members of Node of the same names.
  Found SelectFirst(std::span<const std::string_view> steps) const;
  bool HasChildElements() const;
  std::string Text() const;

 private:
  friend class Node;
  friend class Document;
  // The answer `element` (nullptr: nothing) of `state`, with the text of its only child where
  // the lookup knew it; counted (kept_) where the backend's answers do not stay put.
  Found(DocumentBackend* state, Element element, const char* text);
  // Raises when the answer is nothing or out of date.
  void Check() const;

  DocumentBackend* state_ = nullptr;
  Element element_ = nullptr;
  const char* text_ = nullptr;  // the text of its only child, a text node, when the lookup knew it
  std::uint64_t generation_ = 0;
  Node kept_;  // a reference to the element, for a backend that hands out counted objects only
};

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Loads always have finished when Load returns; the setting is accepted for the interface's
  // sake.
  void SetAsync(bool async);

  // Reads the file at `path` and replaces the document's content with it. Returns false, and
  // fills parse_error(), when the file cannot be read (missing, a directory, unreadable, too
  // large) or is not well-formed (a pipe nobody writes to reads as empty); the document is then
  // empty. No network access, no external entity or DTD loading; entity references are kept as
  // they are. References to the old content become invalid. Raises only when memory runs out.
  bool Load(const std::string& path);

  const ParseError& parse_error() const;

  // Kept for the interface: white space is never dropped, in either setting.
  void SetPreserveWhiteSpace(bool preserve);

  // The root element, or nothing when the document has none.
  Node DocumentElement() const;
  // The same, for a lookup made at once (Found).
  Found Root() const;

  // Makes `element` (from CreateElement, attached nowhere) the root element, replacing and freeing
  // any previous one (references into it become invalid); the declaration, comments, processing
  // instructions and document type stay. Raises for nothing or an element already attached.
  void SetDocumentElement(const Node& element);

  // A new element of exactly that name, attached nowhere; freed when the last reference to it
  // goes or with the document. Raises for a name that is not an XML name without a colon, and
  // for one the document's encoding cannot write (a Latin-1 file cannot name an element in
  // Chinese).
  Node CreateElement(std::string_view name);

  // Writes the whole document to `path` atomically: serialised in the encoding it was loaded
  // in (a new document: UTF-8 with a declaration) into a temporary file in the same folder,
  // flushed, renamed over the target, the folder flushed. The target's mode is kept and a
  // symbolic link is written through. Raises with a text naming the file on any failure (a
  // document without a root element is not written: it would not load again), and then leaves
  // the old file whole and no temporary file behind.
  // With `lock` held (FileLock::Acquire of `path` for an update or a creation), replaces only
  // the file that lock holds (WriteFileAtomically): false, with nothing written, when `path`
  // no longer names it, since a program that takes no lock deleted or replaced it; the caller
  // then locks the file `path` names now, reads it again and saves again. True once saved.
  bool Save(const std::string& path, const fs::FileLock& lock = fs::FileLock()) const;

  // Whether the file `path` names (through symbolic links) may no longer be the one this
  // document last loaded or saved: false only when it is the very same file (device, file
  // number and generation) with the same size and modification and change times as right after
  // that load or save, and, where such a stamp may recur (StampMayRecur), the same bytes. True
  // when the document has loaded or saved no file since it was made or last failed to load,
  // when the file changed while it was being loaded, and when it cannot be examined or read.
  bool ChangedOnDisk(const std::string& path) const;

  // Whether what this document holds was last loaded from (or saved to) the file `lock` holds:
  // false when a file it read is another, as a load by name gives while the name holds another
  // file for a moment (a save by a process that found the locked file replaced, before it puts
  // that file back), and when the name changed while the last load read it. True with no lock
  // held, and for what was made in memory or saved to a name that changed right after.
  bool ReadFrom(const fs::FileLock& lock) const;

 private:
  StateRef state_;
  ParseError parse_error_;
  mutable std::optional<fs::FileVersion> version_;  // of the file last loaded or saved
  mutable bool read_elsewhere_ = false;  // the last load's name changed while it was read
};

// Creates a document service object by its programmatic identifier, compared without regard to
// ASCII letter case: "MSXML2.DOMDocument" gives a new empty Document. Raises the
// cannot-create-object error for any other name.
std::shared_ptr<Document> CreateDocument(std::string_view prog_id);

}  // namespace vantry::xml
