// One-buffer serialisation of libxml2 trees. Each rule below is the save module's own but one:
// text is escaped as xmlEscapeContent does for a document with an encoding and as
// xmlEscapeEntities does for one without (characters beyond ASCII become hexadecimal
// references), attribute values as xmlBufAttrSerializeTxtContent does, quoted literals as
// xmlBufWriteQuotedString does. Namespace names are escaped as attribute values, where libxml2
// writes them as quoted literals, which may not load again. The declarations of a document type
// are written by libxml2's own dump functions.
#include "platform/xml/tree_writer.h"

#include <libxml/tree.h>
// tree.h first: the headers below rely on its types.
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace vantry::xml {
namespace {

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

// The output: one buffer written through a cursor, grown by doubling; no call per byte or per
// node beyond a copy of what the node holds.
class Output {
 public:
  explicit Output(std::string* out) : out_(out) {
    // Start from whatever the caller reserved (the size of the last save, as a rule).
    out_->resize(std::max<std::size_t>(out_->capacity(), 4096));
    at_ = out_->data();
    end_ = at_ + out_->size();
  }

  void Put(std::string_view bytes) {
    const std::size_t count = bytes.size();
    if (static_cast<std::size_t>(end_ - at_) < count) Grow(count);
    CopyBytes(at_, bytes.data(), count);
    at_ += count;
  }
  void Put(char c) {
    if (at_ == end_) Grow(1);
    *at_++ = c;
  }
  void Put(const xmlChar* text) { Put(View(text)); }

  // The element's or attribute's qualified name, prefix:name.
  void PutQName(const xmlNs* ns, const xmlChar* name) {
    if (ns != nullptr && ns->prefix != nullptr) {
      Put(ns->prefix);
      Put(':');
    }
    Put(name);
  }

  void Finish() { out_->resize(static_cast<std::size_t>(at_ - out_->data())); }

 private:
  // Names, values and indentation are mostly short: copy those with a few moves of fixed size
  // (overlapping where the count is not a power of two) rather than a call.
  static void CopyBytes(char* to, const char* from, std::size_t count) {
    if (count > 16 && count <= 32) {
      std::memcpy(to, from, 16);
      std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8 && count <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4 && count < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0 && count < 4) {
      to[0] = from[0];
      to[count / 2] = from[count / 2];
      to[count - 1] = from[count - 1];
    } else if (count > 32) {
      std::memcpy(to, from, count);
    }
  }

  [[gnu::cold]] void Grow(std::size_t count) {
    const auto used = static_cast<std::size_t>(at_ - out_->data());
    out_->resize(std::max(out_->size() * 2, used + count));
    at_ = out_->data() + used;
    end_ = out_->data() + out_->size();
  }

  std::string* out_;
  char* at_;
  char* end_;
};

// How characters beyond ASCII are written in text and attribute values: as they are in a UTF-8
// document; as character references in one that declares no encoding (libxml2 writes it in
// ASCII).
enum class Charset { kUtf8, kAscii };

// The bytes that stop the copying of a run of text or of an attribute value in a UTF-8
// document, besides its end: the characters that are escaped.
constexpr const char* kTextStops = "<>&\r";
constexpr const char* kAttributeStops = "<>&\r\n\t\"";

#if defined(__SSE2__)
// The bytes of `block` that stop a run, as a bit mask.
template <bool attribute>
inline unsigned StopMask(__m128i block) {
  const auto is = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
  __m128i stops = _mm_or_si128(_mm_or_si128(is('\0'), is('<')),
                               _mm_or_si128(_mm_or_si128(is('>'), is('&')), is('\r')));
  if constexpr (attribute)
    stops = _mm_or_si128(stops, _mm_or_si128(_mm_or_si128(is('\n'), is('\t')), is('"')));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}

// The first byte of the NUL-terminated `text` that stops a run (its NUL at the latest), sixteen
// bytes at a time. It reads whole aligned blocks, which never cross a page, so the last one may
// reach past the NUL, as the C library's own string functions do; the address sanitizer would
// report those bytes, hence the attribute.
template <bool attribute>
__attribute__((no_sanitize_address)) const xmlChar* FindStop(const xmlChar* text) {
  const auto address = reinterpret_cast<std::uintptr_t>(text);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the aligned block that holds `text`
  const auto* block = reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
  unsigned mask = StopMask<attribute>(_mm_load_si128(block)) >> (address & 15);
  if (mask != 0) return text + __builtin_ctz(mask);
  for (;;) {
    ++block;
    mask = StopMask<attribute>(_mm_load_si128(block));
    if (mask != 0) return reinterpret_cast<const xmlChar*>(block) + __builtin_ctz(mask);
  }
}
#else
template <bool attribute>
const xmlChar* FindStop(const xmlChar* text) {
  const char* const start = reinterpret_cast<const char*>(text);
  return text + std::strcspn(start, attribute ? kAttributeStops : kTextStops);
}
#endif

// The same for a document without an encoding, where also every byte beyond ASCII stops a run
// (and in text the control characters, which libxml2 refuses there).
using StopTable = std::array<bool, 256>;

constexpr StopTable MakeAsciiStops(bool attribute) {
  StopTable stops{};
  stops[0] = true;
  for (char c : std::string_view(attribute ? kAttributeStops : kTextStops)) {
    stops[static_cast<unsigned char>(c)] = true;
  }
  for (std::size_t c = 0x80; c < 256; ++c) stops[c] = true;
  if (!attribute) {
    for (std::size_t c = 1; c < 0x20; ++c) stops[c] = stops[c] || (c != '\t' && c != '\n');
  }
  return stops;
}

constexpr StopTable kTextAscii = MakeAsciiStops(false);
constexpr StopTable kAttributeAscii = MakeAsciiStops(true);

// The character at `text` if it is well-formed UTF-8 of at least two bytes and one XML allows:
// its length, with its value in `*value`; otherwise 0.
std::size_t DecodeXmlChar(const xmlChar* text, std::uint32_t* value) {
  const std::uint32_t lead = text[0];
  std::size_t length;
  std::uint32_t minimum;
  if (lead >= 0xC2 && lead < 0xE0) {
    length = 2, *value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, *value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4, *value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;  // also stops at the terminating NUL
    *value = (*value << 6) | (text[i] & 0x3Fu);
  }
  const std::uint32_t c = *value;
  const bool allowed =
      c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF;
  return allowed ? length : 0;
}

void PutHexReference(Output& out, std::uint32_t value) {
  char digits[8];
  char* first = std::end(digits);
  do {
    *--first = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out.Put("&#x");
  out.Put(std::string_view(first, static_cast<std::size_t>(std::end(digits) - first)));
  out.Put(';');
}

// What is written: element content, an attribute value, or a namespace name, which libxml2
// holds with every "&" still the start of the reference it came as.
enum class Escape { kText, kAttribute, kNamespace };

// Writes the NUL-terminated `text` escaped as `escape` says. False for a byte libxml2 refuses to
// write.
bool PutEscaped(Output& out, const xmlChar* text, Escape escape, Charset charset) {
  const bool attribute = escape != Escape::kText;
  const StopTable& ascii_stops = attribute ? kAttributeAscii : kTextAscii;
  for (const xmlChar* at = text;;) {
    const xmlChar* run = at;
    if (charset == Charset::kUtf8) {
      at = attribute ? FindStop<true>(at) : FindStop<false>(at);
    } else {
      while (!ascii_stops[*at]) ++at;
    }
    out.Put(
        std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run)));
    switch (*at) {
      case '\0':
        return true;
      case '<':
        out.Put("&lt;");
        break;
      case '>':
        out.Put("&gt;");
        break;
      case '&':
        // Two calls, not one on a choice of literals: each length stays a constant.
        if (escape == Escape::kNamespace) {
          out.Put('&');
        } else {
          out.Put("&amp;");
        }
        break;
      case '"':
        out.Put("&quot;");
        break;
      case '\n':
        out.Put("&#10;");
        break;
      case '\t':
        out.Put("&#9;");
        break;
      case '\r':
        out.Put(attribute || charset == Charset::kUtf8 ? "&#13;" : "&#xD;");
        break;
      default: {
        std::uint32_t value = 0;
        const std::size_t length = *at < 0x80 ? 0 : DecodeXmlChar(at, &value);
        if (length == 0) return false;
        PutHexReference(out, value);
        at += length;
        continue;
      }
    }
    ++at;
  }
}

// A literal in quotes: double quotes, or single ones when it holds a double quote, or double
// quotes with &quot; when it holds both.
void PutQuoted(Output& out, const xmlChar* text) {
  const std::string_view value = View(text);
  if (value.find('"') == std::string_view::npos) {
    out.Put('"');
    out.Put(value);
    out.Put('"');
  } else if (value.find('\'') == std::string_view::npos) {
    out.Put('\'');
    out.Put(value);
    out.Put('\'');
  } else {
    out.Put('"');
    for (char c : value) {
      if (c == '"') {
        out.Put("&quot;");
      } else {
        out.Put(c);
      }
    }
    out.Put('"');
  }
}

void PutStartTag(Output& out, const xmlNode* element, Charset charset, bool* written) {
  out.Put('<');
  out.PutQName(element->ns, element->name);
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) {
    if (ns->type != XML_LOCAL_NAMESPACE || ns->href == nullptr) continue;
    if (xmlStrEqual(ns->prefix, BAD_CAST "xml")) continue;
    if (ns->prefix != nullptr) {
      out.Put(" xmlns:");
      out.Put(ns->prefix);
    } else {
      out.Put(" xmlns");
    }
    // A namespace name is an attribute value like any other: written raw, a "<" in it would not
    // load again, and a tab or line end would come back as a space.
    out.Put("=\"");
    if (!PutEscaped(out, ns->href, Escape::kNamespace, charset)) *written = false;
    out.Put('"');
  }
  for (const xmlAttr* attribute = element->properties; attribute != nullptr;
       attribute = attribute->next) {
    out.Put(' ');
    out.PutQName(attribute->ns, attribute->name);
    out.Put("=\"");
    for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
      if (part->type == XML_TEXT_NODE) {
        if (part->content != nullptr &&
            !PutEscaped(out, part->content, Escape::kAttribute, charset)) {
          *written = false;
        }
      } else if (part->type == XML_ENTITY_REF_NODE) {
        out.Put('&');
        out.Put(part->name);
        out.Put(';');
      }
    }
    out.Put('"');
  }
}

void PutEndTag(Output& out, const xmlNode* element) {
  out.Put("</");
  out.PutQName(element->ns, element->name);
  out.Put('>');
}

void PutCdata(Output& out, const xmlChar* content) {
  if (content == nullptr || *content == '\0') {
    out.Put("<![CDATA[]]>");
    return;
  }
  // A "]]>" inside ends one section after its "]]" and starts the next with its ">".
  const xmlChar* start = content;
  const xmlChar* end = content;
  for (; *end != '\0'; ++end) {
    if (end[0] == ']' && end[1] == ']' && end[2] == '>') {
      end += 2;
      out.Put("<![CDATA[");
      out.Put(std::string_view(reinterpret_cast<const char*>(start),
                               static_cast<std::size_t>(end - start)));
      out.Put("]]>");
      start = end;
    }
  }
  if (start != end) {
    out.Put("<![CDATA[");
    out.Put(start);
    out.Put("]]>");
  }
}

// Writes a node that is not an element. False for a kind this writer leaves to libxml2.
bool PutLeaf(Output& out, const xmlNode* node, Charset charset) {
  switch (node->type) {
    case XML_TEXT_NODE:
      if (node->content == nullptr) return true;
      if (node->name == xmlStringTextNoenc) return false;  // unescaped text: not made here
      return PutEscaped(out, node->content, Escape::kText, charset);
    case XML_CDATA_SECTION_NODE:
      PutCdata(out, node->content);
      return true;
    case XML_COMMENT_NODE:
      if (node->content != nullptr) {
        out.Put("<!--");
        out.Put(node->content);
        out.Put("-->");
      }
      return true;
    case XML_PI_NODE:
      out.Put("<?");
      out.Put(node->name);
      if (node->content != nullptr) {
        out.Put(' ');
        out.Put(node->content);
      }
      out.Put("?>");
      return true;
    case XML_ENTITY_REF_NODE:
      out.Put('&');
      out.Put(node->name);
      out.Put(';');
      return true;
    default:
      return false;
  }
}

// Writes `top` and everything under it, in document order without recursion, so no depth of
// tree can exhaust the stack.
bool PutSubtree(Output& out, const xmlNode* top, Charset charset) {
  bool written = true;
  const xmlNode* node = top;
  for (;;) {
    if (node->type == XML_ELEMENT_NODE) {
      PutStartTag(out, node, charset, &written);
      if (node->children != nullptr) {
        out.Put('>');
        node = node->children;
        continue;
      }
      out.Put("/>");
    } else if (!PutLeaf(out, node, charset)) {
      return false;
    }
    for (;;) {
      if (node == top) return written;
      if (node->next != nullptr) {
        node = node->next;
        break;
      }
      node = node->parent;
      PutEndTag(out, node);
    }
  }
}

struct BufferFreer {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// The document type with its internal subset; the declarations as libxml2's dump functions
// write them.
bool PutDocumentType(Output& out, xmlDtd* dtd, Charset charset) {
  out.Put("<!DOCTYPE ");
  out.Put(dtd->name);
  if (dtd->ExternalID != nullptr) {
    out.Put(" PUBLIC ");
    PutQuoted(out, dtd->ExternalID);
    out.Put(' ');
    PutQuoted(out, dtd->SystemID);
  } else if (dtd->SystemID != nullptr) {
    out.Put(" SYSTEM ");
    PutQuoted(out, dtd->SystemID);
  }
  if (dtd->entities == nullptr && dtd->elements == nullptr && dtd->attributes == nullptr &&
      dtd->notations == nullptr && dtd->pentities == nullptr) {
    out.Put('>');
    return true;
  }
  out.Put(" [\n");
  const std::unique_ptr<xmlBuffer, BufferFreer> buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  const auto flush = [&] {
    out.Put(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                             static_cast<std::size_t>(xmlBufferLength(buffer.get()))));
    xmlBufferEmpty(buffer.get());
  };
  if (dtd->notations != nullptr && (dtd->doc == nullptr || dtd->doc->intSubset == dtd)) {
    xmlDumpNotationTable(buffer.get(), static_cast<xmlNotationTablePtr>(dtd->notations));
    flush();
  }
  for (xmlNode* child = dtd->children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_ELEMENT_DECL:
        xmlDumpElementDecl(buffer.get(), reinterpret_cast<xmlElementPtr>(child));
        flush();
        break;
      case XML_ATTRIBUTE_DECL:
        xmlDumpAttributeDecl(buffer.get(), reinterpret_cast<xmlAttributePtr>(child));
        flush();
        break;
      case XML_ENTITY_DECL:
        xmlDumpEntityDecl(buffer.get(), reinterpret_cast<xmlEntityPtr>(child));
        flush();
        break;
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        PutLeaf(out, child, charset);
        break;
      default:
        return false;
    }
  }
  out.Put("]>");
  return true;
}

}  // namespace

bool WriteTree(xmlDocPtr doc, bool declaration, NonAscii non_ascii, std::string* out) {
  if (xmlSaveNoEmptyTags || doc->type != XML_DOCUMENT_NODE) return false;
  const Charset charset = non_ascii == NonAscii::kAsIs ? Charset::kUtf8 : Charset::kAscii;
  // libxml2 writes documents of the XHTML document types by other rules.
  if (const xmlDtd* dtd = xmlGetIntSubset(doc);
      dtd != nullptr && xmlIsXHTML(dtd->SystemID, dtd->ExternalID) == 1) {
    return false;
  }

  Output output(out);
  if (declaration) {
    output.Put("<?xml version=");
    if (doc->version != nullptr) {
      PutQuoted(output, doc->version);
    } else {
      output.Put("\"1.0\"");
    }
    if (doc->encoding != nullptr) {
      output.Put(" encoding=");
      PutQuoted(output, doc->encoding);
    }
    if (doc->standalone == 0) output.Put(" standalone=\"no\"");
    if (doc->standalone == 1) output.Put(" standalone=\"yes\"");
    output.Put("?>\n");
  }
  for (xmlNode* child = doc->children; child != nullptr; child = child->next) {
    bool written;
    switch (child->type) {
      case XML_DTD_NODE:
        written = PutDocumentType(output, reinterpret_cast<xmlDtd*>(child), charset);
        break;
      case XML_ELEMENT_NODE:
        written = PutSubtree(output, child, charset);
        break;
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        written = PutLeaf(output, child, charset);
        break;
      default:
        written = false;
    }
    if (!written) return false;
    output.Put('\n');
  }
  output.Finish();
  return true;
}

bool WriteElement(const xmlNode* element, NonAscii non_ascii, std::string* out) {
  if (xmlSaveNoEmptyTags) return false;
  Output output(out);
  if (!PutSubtree(output, element,
                  non_ascii == NonAscii::kAsIs ? Charset::kUtf8 : Charset::kAscii)) {
    return false;
  }
  output.Finish();
  return true;
}

}  // namespace vantry::xml
