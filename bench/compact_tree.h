// A prototype of a compact settings document: libxml2's parser, with the settings loader's
// options, drives SAX2 callbacks that build a tree of our own (24-byte nodes in blocks,
// addressed by 32-bit index; names interned in the parser's dictionary; text in an arena) in
// place of libxml2's tree. Only the document type stays in a small libxml2 document. It
// measures what open and memory could cost; it is not the document service. Part of bench/;
// one document is used on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlDict;

namespace vantry::bench {

class CompactTree {
 public:
  enum class Kind : std::uint8_t {
    kDocument,   // index 0; its children are the top-level nodes
    kElement,    // data: interned qualified name; size: where the local name starts
    kAttribute,  // data and size as an element's; first: a kText holding the value as parsed
    kNamespace,  // data: interned prefix (null: the default namespace); first: a kText, the URI
    kText,       // data, size: the characters (white space interned, the rest in the arena)
    kCdata,
    kComment,
    kPi,         // data: interned target; first: a kText holding the content, or 0
    kEntityRef,  // data: interned name
    kDocType,    // where the document type stands; its declarations stay in doc_
  };
  using Index = std::uint32_t;  // 0 ends a chain (the document is never a child)

  struct Node {
    const char* data;
    std::uint32_t size_kind;  // size in the low 28 bits, Kind in the high 4
    Index parent;
    Index first;  // first child (attributes and namespaces come before the content)
    Index next;   // next sibling

    Kind kind() const { return static_cast<Kind>(size_kind >> 28); }
    std::uint32_t size() const { return size_kind & kSizeMask; }
  };
  static constexpr std::uint32_t kSizeMask = (1u << 28) - 1;

  CompactTree();
  ~CompactTree();
  CompactTree(const CompactTree&) = delete;
  CompactTree& operator=(const CompactTree&) = delete;

  // Parses the file at `path` with XML_PARSE_NONET only, as the document service does, reading
  // it in blocks as the parser needs them. On a file that cannot be read or is not well-formed
  // returns false with `*reason` set and the tree empty.
  bool Load(const std::string& path, std::string* reason);
  // The same for `bytes` in memory.
  bool LoadBytes(std::string_view bytes, std::string* reason);

  const Node& at(Index i) const { return blocks_[i >> kBlockBits][i & kBlockMask]; }
  Index root() const;  // the root element, 0 before a load

  // The first child element of `parent` whose local name is `name`, or 0. A name the parser
  // never saw is not in the dictionary, so a miss on one reads no node.
  Index ChildNamed(Index parent, std::string_view name) const;

  // All text under `element`, as the service reads it.
  std::string TextOf(Index element) const;

  // The child element named `name` of `parent`, appended when missing.
  Index EnsureChild(Index parent, std::string_view name);

  // Replaces `element`'s content (its attributes stay) by one text node holding `value`.
  void SetText(Index element, std::string_view value);

  // The document as its file's bytes, as the service's writer gives them for a UTF-8 document
  // or one with no declared encoding. Throws std::runtime_error for what the prototype leaves
  // out (other encodings).
  std::string Write() const;

 private:
  static constexpr unsigned kBlockBits = 13;
  static constexpr Index kBlockMask = (1u << kBlockBits) - 1;
  class Builder;

  // Parses through `run`, which calls one of libxml2's read functions on the context it is given.
  template <typename Run>
  bool Parse(Run run, std::string* reason);
  Node& at(Index i) { return blocks_[i >> kBlockBits][i & kBlockMask]; }
  Index NewNode(Kind kind, const char* data, std::size_t size, Index parent);
  const char* Intern(std::string_view text);
  const char* Store(std::string_view text);  // a copy in the arena
  void Clear();

  std::vector<std::unique_ptr<Node[]>> blocks_;
  Index count_ = 0;
  std::vector<std::unique_ptr<char[]>> arena_;
  char* arena_at_ = nullptr;
  std::size_t arena_left_ = 0;
  _xmlDoc* doc_ = nullptr;    // the declaration's fields, the document type, the dictionary
  _xmlDict* dict_ = nullptr;  // the parser's names, kept with doc_
  mutable std::size_t written_size_ = 0;  // the last Write's, to size the next one's buffer
};

}  // namespace vantry::bench
