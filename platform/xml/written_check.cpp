// The digest of a document's content, taken from its tree or from the events of a parse, and the
// comparison of a document with the bytes written for it.
#include "platform/xml/written_check.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
// tree.h and parser.h first: parserInternals.h relies on their types.
#include <libxml/parserInternals.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/xml/document.h"
#include "platform/xml/file_parser.h"
#include "platform/xml/libxml_setup.h"

namespace vantry::xml {
namespace {

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

// A running 64-bit digest of a document's content: structure marks, names, and text runs whose
// digest does not depend on how the text is cut into pieces (a parser hands long text over in
// chunks, a tree holds it in nodes, a written CDATA section may be split in two).
class Digest {
 public:
  // A mark of structure ('<' a start tag, 'n' a namespace declaration, ...), which ends a run.
  void Mark(char what) {
    EndRun();
    Mix(0x100u | static_cast<unsigned char>(what));
  }
  void Name(std::string_view name) {
    Mark('$');
    Feed(name);
    EndRun();
  }
  // Text of a kind ('t' text, 'c' CDATA, 'v' an attribute value); empty text adds nothing.
  void Text(char kind, std::string_view text) {
    if (text.empty()) return;
    if (run_ != kind) {
      EndRun();
      Mix(0x200u | static_cast<unsigned char>(kind));
      run_ = kind;
    }
    Feed(text);
  }
  std::uint64_t Value() {
    EndRun();
    return state_;
  }

 private:
  void Feed(std::string_view text) {
    run_length_ += text.size();
    std::size_t i = 0;
    for (; fill_ != 0 && i < text.size(); ++i) AddByte(text[i]);
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      Mix(word);
    }
    for (; i < text.size(); ++i) AddByte(text[i]);
  }
  void AddByte(char c) {
    word_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * fill_);
    if (++fill_ == 8) {
      Mix(word_);
      word_ = 0;
      fill_ = 0;
    }
  }
  void EndRun() {
    if (fill_ != 0) Mix(word_);
    Mix(run_length_);
    word_ = 0;
    fill_ = 0;
    run_length_ = 0;
    run_ = 0;
  }
  void Mix(std::uint64_t word) {
    state_ = (state_ ^ word) * 0x9E3779B97F4A7C15u;
    state_ ^= state_ >> 29;
  }

  std::uint64_t state_ = 0x6A09E667F3BCC908u;
  std::uint64_t word_ = 0;
  unsigned fill_ = 0;
  std::uint64_t run_length_ = 0;
  char run_ = 0;
};

// A qualified name as one text: a parse hands an element or attribute of an unbound prefix over
// as prefix and local name, and the tree holds it as one name without a namespace.
void AddQName(Digest& digest, const xmlChar* prefix, const xmlChar* name) {
  digest.Mark('$');
  if (prefix != nullptr) {
    digest.Text('q', View(prefix));
    digest.Text('q', ":");
  }
  digest.Text('q', View(name));
}

void AddStartTag(Digest& digest, const xmlChar* prefix, const xmlChar* name) {
  digest.Mark('<');
  AddQName(digest, prefix, name);
}

void AddNamespace(Digest& digest, const xmlChar* prefix, std::string_view href) {
  digest.Mark('n');
  digest.Name(View(prefix));
  digest.Text('v', href);
}

void AddReference(Digest& digest, const xmlChar* name) {
  digest.Mark('&');
  digest.Name(View(name));
}

void AddProcessingInstruction(Digest& digest, const xmlChar* target, const xmlChar* data) {
  digest.Mark('?');
  digest.Name(View(target));
  digest.Text('p', View(data));
}

void AddComment(Digest& digest, const xmlChar* text) {
  digest.Mark('!');
  digest.Text('m', View(text));
}

// Adds a node that is no element; false for a kind the check does not know.
bool AddLeaf(Digest& digest, const xmlNode* node) {
  switch (node->type) {
    case XML_TEXT_NODE:
      digest.Text('t', View(node->content));
      return true;
    case XML_CDATA_SECTION_NODE:
      digest.Text('c', View(node->content));
      return true;
    case XML_ENTITY_REF_NODE:
      AddReference(digest, node->name);
      return true;
    case XML_COMMENT_NODE:
      AddComment(digest, node->content);
      return true;
    case XML_PI_NODE:
      AddProcessingInstruction(digest, node->name, node->content);
      return true;
    case XML_DTD_NODE:
      digest.Mark('D');
      digest.Name(View(node->name));
      return true;
    default:
      return false;
  }
}

void AddElementStart(Digest& digest, const xmlNode* element) {
  AddStartTag(digest, element->ns != nullptr ? element->ns->prefix : nullptr, element->name);
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) {
    if (ns->href == nullptr || xmlStrEqual(ns->prefix, BAD_CAST "xml")) continue;
    AddNamespace(digest, ns->prefix, View(ns->href));
  }
  for (const xmlAttr* attribute = element->properties; attribute != nullptr;
       attribute = attribute->next) {
    digest.Mark('a');
    AddQName(digest, attribute->ns != nullptr ? attribute->ns->prefix : nullptr, attribute->name);
    for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
      if (part->type == XML_ENTITY_REF_NODE) {
        AddReference(digest, part->name);
      } else {
        digest.Text('v', View(part->content));
      }
    }
  }
}

// Adds `top` and everything under it, walked in document order without recursion. False for a
// node of a kind the check does not know.
bool AddSubtree(Digest& digest, const xmlNode* top) {
  const xmlNode* node = top;
  for (;;) {
    if (node->type == XML_ELEMENT_NODE) {
      AddElementStart(digest, node);
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
      digest.Mark('>');
    } else if (!AddLeaf(digest, node)) {
      return false;
    }
    for (;;) {
      if (node == top) return true;
      if (node->next != nullptr) {
        node = node->next;
        break;
      }
      node = node->parent;
      digest.Mark('>');
    }
  }
}

// The digest of a whole tree; nullopt for a node of a kind the check does not know.
std::optional<std::uint64_t> TreeDigest(const xmlDoc* doc) {
  Digest digest;
  for (const xmlNode* top = doc->children; top != nullptr; top = top->next) {
    if (!AddSubtree(digest, top)) return std::nullopt;
  }
  return digest.Value();
}

// The events of a parse, taken into a digest as TreeDigest takes the tree's nodes.
struct EventReader {
  Digest digest;
  xmlParserCtxtPtr context = nullptr;
  std::string first_error;
};

EventReader* ReaderOf(void* user) { return static_cast<EventReader*>(user); }

void OnStartElement(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar*,
                    int namespace_count, const xmlChar** namespaces, int attribute_count, int,
                    const xmlChar** attributes) {
  Digest& digest = ReaderOf(user)->digest;
  AddStartTag(digest, prefix, localname);
  for (int i = 0; i < namespace_count; ++i) {
    AddNamespace(digest, namespaces[2 * i], View(namespaces[2 * i + 1]));
  }
  for (int i = 0; i < attribute_count; ++i) {
    const xmlChar* const* attribute = attributes + 5 * i;  // name, prefix, URI, value, its end
    digest.Mark('a');
    AddQName(digest, attribute[1], attribute[0]);
    // Without entity substitution the parser hands an "&" over as "&#38;" (the tree's text has
    // it decoded); no other reference exists without a document type.
    std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                           static_cast<std::size_t>(attribute[4] - attribute[3]));
    for (std::size_t at; (at = value.find("&#38;")) != std::string_view::npos;) {
      digest.Text('v', value.substr(0, at));
      digest.Text('v', "&");
      value.remove_prefix(at + 5);
    }
    digest.Text('v', value);
  }
}

void OnEndElement(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
  ReaderOf(user)->digest.Mark('>');
}

void OnText(void* user, const xmlChar* text, int length) {
  ReaderOf(user)->digest.Text(
      't', std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

void OnCdata(void* user, const xmlChar* text, int length) {
  ReaderOf(user)->digest.Text(
      'c', std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

void OnComment(void* user, const xmlChar* text) { AddComment(ReaderOf(user)->digest, text); }

void OnProcessingInstruction(void* user, const xmlChar* target, const xmlChar* data) {
  AddProcessingInstruction(ReaderOf(user)->digest, target, data);
}

void OnReference(void* user, const xmlChar* name) { AddReference(ReaderOf(user)->digest, name); }

// The document written had no document type; one in the bytes is a difference already, and its
// declarations are not to be read.
void OnDocumentType(void* user, const xmlChar* name, const xmlChar*, const xmlChar*) {
  EventReader* reader = ReaderOf(user);
  reader->digest.Mark('D');
  reader->digest.Name(View(name));
  xmlStopParser(reader->context);
}

void OnError(void* user, xmlErrorPtr error) {
  EventReader* reader = ReaderOf(user);
  if (reader->first_error.empty() && error != nullptr && error->level >= XML_ERR_ERROR) {
    reader->first_error = error->message != nullptr ? error->message : "error";
    while (!reader->first_error.empty() && reader->first_error.back() == '\n') {
      reader->first_error.pop_back();
    }
    reader->first_error +=
        " at line " + std::to_string(error->line) + ", column " + std::to_string(error->int2);
  }
}

xmlSAXHandler MakeHandler() {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = OnStartElement;
  handler.endElementNs = OnEndElement;
  handler.characters = OnText;
  handler.ignorableWhitespace = OnText;
  handler.cdataBlock = OnCdata;
  handler.comment = OnComment;
  handler.processingInstruction = OnProcessingInstruction;
  handler.reference = OnReference;
  handler.internalSubset = OnDocumentType;
  handler.serror = OnError;
  return handler;
}

struct ContextFreer {
  void operator()(xmlParserCtxt* context) const {
    context->sax = nullptr;  // the handler is ours, not the context's to free
    xmlFreeParserCtxt(context);
  }
};

// `bytes` parsed as events: their digest, or nullopt with `*why` filled when they do not parse.
std::optional<std::uint64_t> EventDigest(std::string_view bytes, std::string* why) {
  xmlSAXHandler handler = MakeHandler();
  if (bytes.size() > kMaxFileBytes) {
    *why = "the file would be too large";
    return std::nullopt;
  }
  xmlParserCtxtPtr raw = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
  if (raw == nullptr) throw std::bad_alloc();
  xmlFree(raw->sax);
  raw->sax = &handler;
  const std::unique_ptr<xmlParserCtxt, ContextFreer> context(raw);
  EventReader reader;
  reader.context = raw;
  raw->userData = &reader;
  // As a load parses: entities stay references (without a document type only the predefined
  // ones exist, and no handler is there to declare or fetch any other).
  xmlCtxtUseOptions(raw, XML_PARSE_NONET);
  xmlParseDocument(raw);
  if (raw->errNo == XML_ERR_NO_MEMORY) throw std::bad_alloc();
  if (!raw->wellFormed) {
    *why = reader.first_error.empty() ? "not well-formed" : reader.first_error;
    return std::nullopt;
  }
  return reader.digest.Value();
}

struct DocFreer {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::optional<std::string> Compare(std::optional<std::uint64_t> expected,
                                   std::optional<std::uint64_t> found, std::string why) {
  if (!expected) return "it holds a node of a kind that cannot be checked";
  if (!found) return why;
  if (*found != *expected) return "it would read back with other content";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WhyNotReadBackElement(const xmlNode* element, std::string_view bytes) {
  PrepareLibxml();
  Digest digest;
  std::optional<std::uint64_t> expected;
  if (AddSubtree(digest, element)) expected = digest.Value();
  std::string why;
  const std::optional<std::uint64_t> found = EventDigest(bytes, &why);
  return Compare(expected, found, why);
}

std::optional<std::string> WhyNotReadBack(xmlDocPtr doc, std::string_view bytes) {
  PrepareLibxml();
  const std::optional<std::uint64_t> expected = TreeDigest(doc);
  std::optional<std::uint64_t> found;
  std::string why;
  if (doc->intSubset == nullptr && doc->extSubset == nullptr) {
    found = EventDigest(bytes, &why);
  } else {
    ParseError error;
    const std::unique_ptr<xmlDoc, DocFreer> again(ParseBytes(bytes, "", &error));
    if (!again) {
      why = error.reason.substr(error.reason.find(": ") + 2);
    } else {
      found = TreeDigest(again.get());
    }
  }
  return Compare(expected, found, why);
}

}  // namespace vantry::xml
