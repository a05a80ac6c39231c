// The compact tree: its SAX2 builder, lookups and edits (its writer is compact_tree_writer.cpp).
#include "bench/compact_tree.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
// tree.h first: the headers below rely on its types.
#include <libxml/dict.h>
#include <libxml/entities.h>
#include <libxml/xmlerror.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vantry::bench {
namespace {

constexpr std::size_t kArenaBlock = 64 * 1024;
constexpr std::size_t kInternedWhiteSpace = 64;  // longer white space goes to the arena

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

bool IsWhiteSpace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
  }
  return true;
}

// The first error the parse on this thread reports; libxml2 calls back synchronously.
thread_local std::string* current_error = nullptr;

void KeepFirstError(void*, xmlErrorPtr error) {
  if (current_error != nullptr && current_error->empty() && error != nullptr &&
      error->message != nullptr) {
    *current_error = error->message;
    while (!current_error->empty() && current_error->back() == '\n') current_error->pop_back();
  }
}

// The file as the parser reads it: in blocks of 64 KiB through a buffer of ours, so the parser
// holds only its window of the text and no copy of the whole file exists.
struct FileSource {
  int fd;
  int error = 0;  // the errno that stopped reading, or 0
  std::size_t at = 0;
  std::size_t end = 0;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadBlock);

  static constexpr std::size_t kReadBlock = 64 * 1024;

  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }

  static int Read(void* context, char* to, int length) {
    auto* self = static_cast<FileSource*>(context);
    if (self->at == self->end) {
      ssize_t got;
      do {
        got = ::read(self->fd, self->buffer.get(), kReadBlock);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        self->error = errno;
        return -1;
      }
      self->at = 0;
      self->end = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(static_cast<std::size_t>(length), self->end - self->at);
    std::memcpy(to, self->buffer.get() + self->at, count);
    self->at += count;
    return static_cast<int>(count);
  }
};

struct ContextFreer {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// Appends the text of the libxml2 nodes from `first` on and their descendants, references
// replaced. The document service bounds this walk (nested references can expand a small file
// into gigabytes); the prototype reads only the benchmark's files and the suite's.
void AppendLibxmlText(const xmlNode* first, std::string* out) {
  std::vector<const xmlNode*> pending;
  if (first != nullptr) pending.push_back(first);
  while (!pending.empty()) {
    const xmlNode* node = pending.back();
    pending.pop_back();
    if (node->next != nullptr) pending.push_back(node->next);
    if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
        node->content != nullptr) {
      out->append(reinterpret_cast<const char*>(node->content));
    } else if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      pending.push_back(node->children);
    } else if (node->type == XML_ENTITY_REF_NODE) {
      const xmlEntity* entity = xmlGetDocEntity(node->doc, node->name);
      if (entity != nullptr && entity->children != nullptr) pending.push_back(entity->children);
    }
  }
}

}  // namespace

// Receives the parser's events for the document being loaded. The parser also runs these
// callbacks while it checks an entity's replacement text, on a context of its own: those go to
// libxml2's own handlers, which keep the replacement with the entity's declaration, as a tree
// load does. So do comments and processing instructions of the internal subset.
class CompactTree::Builder {
 public:
  Builder(CompactTree& tree, xmlParserCtxt* context) : tree_(tree), context_(context) {
    open_.push_back({0, 0});
  }

  static void Install(xmlSAXHandler* sax) {
    sax->startElementNs = StartElement;
    sax->endElementNs = EndElement;
    sax->characters = Characters;
    sax->ignorableWhitespace = Characters;
    sax->cdataBlock = Cdata;
    sax->comment = Comment;
    sax->processingInstruction = Pi;
    sax->reference = Reference;
    sax->internalSubset = InternalSubset;
  }

  // False when the document holds what the tree has no room for (a text over 256 MiB).
  bool ok() const { return ok_; }

 private:
  struct Open {
    Index element;
    Index last_child;
  };

  // The builder for the document's own context, or null for an entity check's.
  static Builder* Of(void* context) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* builder = static_cast<Builder*>(parser->_private);
    return builder != nullptr && builder->context_ == parser ? builder : nullptr;
  }

  Index Append(Kind kind, const char* data, std::size_t size) {
    Flush();
    return AppendNow(kind, data, size);
  }

  Index AppendNow(Kind kind, const char* data, std::size_t size) {
    Open& open = open_.back();
    const Index node = tree_.NewNode(kind, data, size, open.element);
    if (open.last_child == 0) {
      tree_.at(open.element).first = node;
    } else {
      tree_.at(open.last_child).next = node;
    }
    open.last_child = node;
    return node;
  }

  // A text node under `owner` (an attribute, a namespace, a processing instruction).
  void AttachText(Index owner, std::string_view text) {
    const Index node = tree_.NewNode(Kind::kText, tree_.Store(text), text.size(), owner);
    tree_.at(owner).first = node;
  }

  // Adjacent character data of one kind is one node, as in libxml2's tree.
  void Gather(Kind kind, const xmlChar* text, int length) {
    if (pending_kind_ != kind) Flush();
    pending_kind_ = kind;
    pending_.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }

  void Flush() {
    if (pending_kind_ == Kind::kDocument) return;
    if (pending_.size() > kSizeMask) {
      ok_ = false;
      pending_.clear();
    }
    const char* data = pending_kind_ == Kind::kText && pending_.size() <= kInternedWhiteSpace &&
                               IsWhiteSpace(pending_)
                           ? WhiteSpace(pending_)
                           : tree_.Store(pending_);
    const Kind kind = pending_kind_;
    pending_kind_ = Kind::kDocument;
    AppendNow(kind, data, pending_.size());
    pending_.clear();
  }

  // White space shared by all its occurrences: a document holds few different runs of it (its
  // indentation), so the last few are kept at hand before the dictionary is asked.
  const char* WhiteSpace(std::string_view text) {
    for (const std::string_view known : white_space_) {
      if (known.size() == text.size() && std::memcmp(known.data(), text.data(), text.size()) == 0)
        return known.data();
    }
    const char* interned = tree_.Intern(text);
    white_space_[white_space_next_++ % white_space_.size()] = {interned, text.size()};
    return interned;
  }

  // Decodes an attribute value as a tree load does, for what that does besides: an entity first
  // referenced in an attribute gets its parsed content there, which the text of a later
  // reference in content is read from.
  void Decode(std::string_view value) {
    xmlNode* list =
        xmlStringLenGetNodeList(context_->myDoc, reinterpret_cast<const xmlChar*>(value.data()),
                                static_cast<int>(value.size()));
    xmlFreeNodeList(list);
  }

  // An interned qualified name, with where its local part starts.
  std::pair<const char*, std::size_t> QName(const xmlChar* prefix, const xmlChar* local) {
    if (prefix == nullptr) return {reinterpret_cast<const char*>(local), 0};
    const xmlChar* qname = xmlDictQLookup(tree_.dict_, prefix, local);
    if (qname == nullptr) throw std::bad_alloc();
    return {reinterpret_cast<const char*>(qname), std::strlen(View(prefix).data()) + 1};
  }

  static void StartElement(void* context, const xmlChar* local, const xmlChar* prefix,
                           const xmlChar* uri, int namespace_count, const xmlChar** namespaces,
                           int attribute_count, int defaulted, const xmlChar** attributes) {
    Builder* self = Of(context);
    if (self == nullptr) {
      xmlSAX2StartElementNs(context, local, prefix, uri, namespace_count, namespaces,
                            attribute_count, defaulted, attributes);
      return;
    }
    const auto [name, local_at] = self->QName(prefix, local);
    const Index element = self->Append(Kind::kElement, name, local_at);
    self->open_.push_back({element, 0});
    for (int i = 0; i < namespace_count; ++i) {
      const Index ns =
          self->AppendNow(Kind::kNamespace, reinterpret_cast<const char*>(namespaces[2 * i]), 0);
      self->AttachText(ns, View(namespaces[2 * i + 1]));
    }
    // Attributes the document type only defaults are not the document's: a tree load leaves
    // them out too.
    for (int i = 0; i < attribute_count - defaulted; ++i) {
      const xmlChar** attribute = attributes + 5 * i;
      const auto [attribute_name, attribute_local] = self->QName(attribute[1], attribute[0]);
      const Index node = self->AppendNow(Kind::kAttribute, attribute_name, attribute_local);
      const std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                                   static_cast<std::size_t>(attribute[4] - attribute[3]));
      self->AttachText(node, value);
      if (value.find('&') != std::string_view::npos) self->Decode(value);
    }
  }

  static void EndElement(void* context, const xmlChar* local, const xmlChar* prefix,
                         const xmlChar* uri) {
    Builder* self = Of(context);
    if (self == nullptr) {
      xmlSAX2EndElementNs(context, local, prefix, uri);
      return;
    }
    self->Flush();
    self->open_.pop_back();
  }

  static void Characters(void* context, const xmlChar* text, int length) {
    if (Builder* self = Of(context)) {
      self->Gather(Kind::kText, text, length);
    } else {
      xmlSAX2Characters(context, text, length);
    }
  }

  static void Cdata(void* context, const xmlChar* text, int length) {
    if (Builder* self = Of(context)) {
      self->Gather(Kind::kCdata, text, length);
    } else {
      xmlSAX2CDataBlock(context, text, length);
    }
  }

  static void Comment(void* context, const xmlChar* text) {
    Builder* self = Of(context);
    if (self == nullptr || self->context_->inSubset != 0) {
      xmlSAX2Comment(context, text);
      return;
    }
    const std::string_view value = View(text);
    self->Append(Kind::kComment, self->tree_.Store(value), value.size());
  }

  static void Pi(void* context, const xmlChar* target, const xmlChar* data) {
    Builder* self = Of(context);
    if (self == nullptr || self->context_->inSubset != 0) {
      xmlSAX2ProcessingInstruction(context, target, data);
      return;
    }
    const Index node = self->Append(Kind::kPi, self->tree_.Intern(View(target)), 0);
    if (data != nullptr) self->AttachText(node, View(data));
  }

  static void Reference(void* context, const xmlChar* name) {
    if (Builder* self = Of(context)) {
      self->Append(Kind::kEntityRef, self->tree_.Intern(View(name)), 0);
    } else {
      xmlSAX2Reference(context, name);
    }
  }

  static void InternalSubset(void* context, const xmlChar* name, const xmlChar* external_id,
                             const xmlChar* system_id) {
    xmlSAX2InternalSubset(context, name, external_id, system_id);
    if (Builder* self = Of(context)) self->Append(Kind::kDocType, nullptr, 0);
  }

  CompactTree& tree_;
  xmlParserCtxt* context_;
  std::vector<Open> open_;               // the document, then each element not yet closed
  std::string pending_;                  // character data not yet made a node
  Kind pending_kind_ = Kind::kDocument;  // kDocument: none pending
  std::array<std::string_view, 8> white_space_{};
  std::size_t white_space_next_ = 0;
  bool ok_ = true;
};

CompactTree::CompactTree() = default;

CompactTree::~CompactTree() { Clear(); }

void CompactTree::Clear() {
  if (doc_ != nullptr) xmlFreeDoc(doc_);  // also drops its reference to the dictionary
  if (dict_ != nullptr) xmlDictFree(dict_);
  doc_ = nullptr;
  dict_ = nullptr;
  blocks_.clear();
  arena_.clear();
  count_ = 0;
  arena_at_ = nullptr;
  arena_left_ = 0;
}

bool CompactTree::Load(const std::string& path, std::string* reason) {
  FileSource source{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) {
    *reason = std::string("cannot read the file (") + std::strerror(errno) + ")";
    return false;
  }
  const bool loaded = Parse(
      [&](xmlParserCtxt* context) {
        return xmlCtxtReadIO(context, FileSource::Read, nullptr, &source, nullptr, nullptr,
                             XML_PARSE_NONET);
      },
      reason);
  if (source.error != 0) {
    *reason = std::string("cannot read the file (") + std::strerror(source.error) + ")";
    Clear();
    return false;
  }
  return loaded;
}

bool CompactTree::LoadBytes(std::string_view bytes, std::string* reason) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    Clear();
    *reason = "the file is too large";
    return false;
  }
  return Parse(
      [&](xmlParserCtxt* context) {
        return xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                 nullptr, XML_PARSE_NONET);
      },
      reason);
}

template <typename Run>
bool CompactTree::Parse(Run run, std::string* reason) {
  Clear();
  const std::unique_ptr<xmlParserCtxt, ContextFreer> context(xmlNewParserCtxt());
  if (!context) throw std::bad_alloc();
  context->sax->serror = KeepFirstError;
  Builder::Install(context->sax);
  dict_ = context->dict;
  xmlDictReference(dict_);
  NewNode(Kind::kDocument, nullptr, 0, 0);
  Builder builder(*this, context.get());
  context->_private = &builder;
  std::string first_error;
  current_error = &first_error;
  doc_ = run(context.get());
  current_error = nullptr;
  const bool well_formed = doc_ != nullptr && context->wellFormed && builder.ok() && root() != 0;
  if (!well_formed) {
    *reason = first_error.empty() ? "the document is not well-formed" : first_error;
    Clear();
  }
  return well_formed;
}

CompactTree::Index CompactTree::NewNode(Kind kind, const char* data, std::size_t size,
                                        Index parent) {
  if ((count_ & kBlockMask) == 0)
    blocks_.push_back(std::make_unique_for_overwrite<Node[]>(kBlockMask + 1));
  const Index index = count_++;
  at(index) = Node{data, static_cast<std::uint32_t>(size) | static_cast<std::uint32_t>(kind) << 28,
                   parent, 0, 0};
  return index;
}

const char* CompactTree::Intern(std::string_view text) {
  const xmlChar* interned = xmlDictLookup(dict_, reinterpret_cast<const xmlChar*>(text.data()),
                                          static_cast<int>(text.size()));
  if (interned == nullptr) throw std::bad_alloc();
  return reinterpret_cast<const char*>(interned);
}

const char* CompactTree::Store(std::string_view text) {
  const std::size_t need = text.size() + 1;
  char* to;
  if (need > kArenaBlock / 4) {
    // A large text gets a block of its own; the current block stays current.
    arena_.push_back(std::make_unique_for_overwrite<char[]>(need));
    to = arena_.back().get();
  } else {
    if (arena_left_ < need) {
      arena_.push_back(std::make_unique_for_overwrite<char[]>(kArenaBlock));
      arena_at_ = arena_.back().get();
      arena_left_ = kArenaBlock;
    }
    to = arena_at_;
    arena_at_ += need;
    arena_left_ -= need;
  }
  std::memcpy(to, text.data(), text.size());
  to[text.size()] = '\0';
  return to;
}

CompactTree::Index CompactTree::root() const {
  if (count_ == 0) return 0;
  for (Index child = at(0).first; child != 0; child = at(child).next) {
    if (at(child).kind() == Kind::kElement) return child;
  }
  return 0;
}

CompactTree::Index CompactTree::ChildNamed(Index parent, std::string_view name) const {
  const xmlChar* interned = xmlDictExists(dict_, reinterpret_cast<const xmlChar*>(name.data()),
                                          static_cast<int>(name.size()));
  if (interned == nullptr) return 0;
  const char* wanted = reinterpret_cast<const char*>(interned);
  for (Index child = at(parent).first; child != 0; child = at(child).next) {
    const Node& node = at(child);
    if (node.kind() != Kind::kElement) continue;
    // An unprefixed name is the interned string itself; a prefixed one ends with it.
    if (node.size() == 0 ? node.data == wanted : std::strcmp(node.data + node.size(), wanted) == 0)
      return child;
  }
  return 0;
}

std::string CompactTree::TextOf(Index element) const {
  std::string text;
  // Depth first, without recursion; attributes and namespaces hold no content. A reference's
  // replacement is the parsed content libxml2 keeps with the entity's declaration.
  Index node = at(element).first;
  while (node != 0) {
    const Node& n = at(node);
    if (n.kind() == Kind::kText || n.kind() == Kind::kCdata) text.append(n.data, n.size());
    if (n.kind() == Kind::kEntityRef) {
      const xmlEntity* entity = xmlGetDocEntity(doc_, reinterpret_cast<const xmlChar*>(n.data));
      if (entity != nullptr) AppendLibxmlText(entity->children, &text);
    }
    if (n.kind() == Kind::kElement && n.first != 0) {
      node = n.first;
      continue;
    }
    while (node != element && at(node).next == 0) node = at(node).parent;
    if (node == element) break;
    node = at(node).next;
  }
  return text;
}

CompactTree::Index CompactTree::EnsureChild(Index parent, std::string_view name) {
  if (const Index found = ChildNamed(parent, name)) return found;
  const Index child = NewNode(Kind::kElement, Intern(name), 0, parent);
  Index* link = &at(parent).first;
  while (*link != 0) link = &at(*link).next;
  *link = child;
  return child;
}

void CompactTree::SetText(Index element, std::string_view value) {
  // The old content stays in its blocks until the document goes, as a prototype may.
  Index* link = &at(element).first;
  while (*link != 0 &&
         (at(*link).kind() == Kind::kAttribute || at(*link).kind() == Kind::kNamespace)) {
    link = &at(*link).next;
  }
  *link = 0;
  if (value.empty()) return;
  *link = NewNode(Kind::kText, Store(value), value.size(), element);
}

}  // namespace vantry::bench
