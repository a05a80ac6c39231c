// The compact tree's writer: the bytes the document service's writer gives for the same
// document, for UTF-8 documents and those that declare no encoding (whose characters beyond
// ASCII are written as references). The document type is written by libxml2, from the small
// document the load kept.
#include <libxml/tree.h>
// tree.h first: the headers below rely on its types.
#include <libxml/xmlsave.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "bench/compact_tree.h"

namespace vantry::bench {
namespace {

using Kind = CompactTree::Kind;
using Index = CompactTree::Index;

// The bytes that end a run of text copied as it is.
using Stops = std::array<bool, 256>;

constexpr Stops MakeStops(bool attribute, bool ascii) {
  Stops stops{};
  for (char c : std::string_view(attribute ? "<>&\r\n\t\"" : "<>&\r")) {
    stops[static_cast<unsigned char>(c)] = true;
  }
  for (std::size_t c = 0x80; ascii && c < 256; ++c) stops[c] = true;
  return stops;
}

constexpr Stops kText = MakeStops(false, false);
constexpr Stops kTextAscii = MakeStops(false, true);
constexpr Stops kAttribute = MakeStops(true, false);
constexpr Stops kAttributeAscii = MakeStops(true, true);

// The character whose UTF-8 form starts at `at` (which the parser checked), and its length.
std::uint32_t Decode(const unsigned char* at, std::size_t* length) {
  const std::uint32_t lead = at[0];
  *length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::uint32_t value = lead & (lead < 0xE0 ? 0x1F : lead < 0xF0 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < *length; ++i) value = value << 6 | (at[i] & 0x3Fu);
  return value;
}

class Writer {
 public:
  Writer(const CompactTree& tree, xmlDoc* doc, bool ascii, std::size_t size_hint)
      : tree_(tree), doc_(doc), ascii_(ascii) {
    out_.reserve(size_hint + size_hint / 8);
  }

  std::string Write() {
    if (doc_->standalone != -1) {
      out_ += "<?xml version=";
      Quoted(doc_->version != nullptr ? View(doc_->version) : "1.0");
      if (doc_->encoding != nullptr) {
        out_ += " encoding=";
        Quoted(View(doc_->encoding));
      }
      if (doc_->standalone == 0) out_ += " standalone=\"no\"";
      if (doc_->standalone == 1) out_ += " standalone=\"yes\"";
      out_ += "?>\n";
    }
    for (Index top = tree_.at(0).first; top != 0; top = tree_.at(top).next) {
      if (tree_.at(top).kind() == Kind::kDocType) {
        DocumentType();
      } else {
        Subtree(top);
      }
      out_ += '\n';
    }
    return std::move(out_);
  }

 private:
  static std::string_view View(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
  std::string_view Data(Index i) const {
    const CompactTree::Node& node = tree_.at(i);
    return {node.data, node.kind() == Kind::kText || node.kind() == Kind::kCdata ||
                               node.kind() == Kind::kComment
                           ? node.size()
                           : std::strlen(node.data)};
  }

  // A literal in double quotes, or single ones when it holds a double quote, or double quotes
  // with &quot; when it holds both.
  void Quoted(std::string_view value) {
    if (value.find('"') == std::string_view::npos) {
      out_.append("\"").append(value).append("\"");
    } else if (value.find('\'') == std::string_view::npos) {
      out_.append("'").append(value).append("'");
    } else {
      out_ += '"';
      for (char c : value) c == '"' ? out_.append("&quot;") : out_.append(1, c);
      out_ += '"';
    }
  }

  void Escaped(std::string_view text, bool attribute) {
    const Stops& stops =
        attribute ? (ascii_ ? kAttributeAscii : kAttribute) : (ascii_ ? kTextAscii : kText);
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    while (at < end) {
      const auto* run = at;
      while (at < end && !stops[*at]) ++at;
      out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run));
      if (at == end) return;
      switch (*at) {
        case '<':
          out_ += "&lt;";
          break;
        case '>':
          out_ += "&gt;";
          break;
        case '&':
          out_ += "&amp;";
          break;
        case '"':
          out_ += "&quot;";
          break;
        case '\n':
          out_ += "&#10;";
          break;
        case '\t':
          out_ += "&#9;";
          break;
        case '\r':
          out_ += attribute || !ascii_ ? "&#13;" : "&#xD;";
          break;
        default: {
          std::size_t length = 0;
          char reference[16];
          std::snprintf(reference, sizeof reference, "&#x%X;", Decode(at, &length));
          out_ += reference;
          at += length;
          continue;
        }
      }
      ++at;
    }
  }

  // An attribute value as the parser gives it without entity substitution: "&#38;" stands for
  // a literal ampersand, any other "&name;" for an entity reference kept as it is.
  void AttributeValue(std::string_view value) {
    for (std::size_t at = 0; at < value.size();) {
      const std::size_t amp = std::min(value.find('&', at), value.size());
      Escaped(value.substr(at, amp - at), true);
      if (amp == value.size()) return;
      const std::size_t semicolon = value.find(';', amp);
      const std::string_view ref = value.substr(amp, semicolon + 1 - amp);
      if (ref == "&#38;") {
        out_ += "&amp;";
      } else {
        out_ += ref;
      }
      at = semicolon + 1;
    }
  }

  void Cdata(std::string_view content) {
    if (content.empty()) {
      out_ += "<![CDATA[]]>";
      return;
    }
    // A "]]>" inside ends one section after its "]]" and starts the next with its ">".
    for (std::size_t start = 0;;) {
      const std::size_t split = content.find("]]>", start);
      const std::size_t end = split == std::string_view::npos ? content.size() : split + 2;
      out_.append("<![CDATA[").append(content.substr(start, end - start)).append("]]>");
      start = end;
      if (split == std::string_view::npos || start == content.size()) return;
    }
  }

  // Writes the start tag's name, namespaces and attributes; returns the first content child.
  Index StartTag(Index element) {
    out_ += '<';
    out_ += Data(element);
    Index child = tree_.at(element).first;
    for (; child != 0; child = tree_.at(child).next) {
      const CompactTree::Node& node = tree_.at(child);
      if (node.kind() == Kind::kNamespace) {
        const std::string_view prefix = node.data != nullptr ? Data(child) : "";
        if (prefix == "xml") continue;
        out_ += prefix.empty() ? " xmlns" : " xmlns:";
        out_.append(prefix).append("=");
        Quoted(Data(node.first));
      } else if (node.kind() == Kind::kAttribute) {
        out_.append(" ").append(Data(child)).append("=\"");
        AttributeValue(Data(node.first));
        out_ += '"';
      } else {
        break;
      }
    }
    return child;
  }

  void Leaf(Index i) {
    const CompactTree::Node& node = tree_.at(i);
    switch (node.kind()) {
      case Kind::kText:
        Escaped(Data(i), false);
        break;
      case Kind::kCdata:
        Cdata(Data(i));
        break;
      case Kind::kComment:
        out_.append("<!--").append(Data(i)).append("-->");
        break;
      case Kind::kPi:
        out_.append("<?").append(Data(i));
        if (node.first != 0) out_.append(" ").append(Data(node.first));
        out_ += "?>";
        break;
      case Kind::kEntityRef:
        out_.append("&").append(Data(i)).append(";");
        break;
      default:
        break;
    }
  }

  // `top` and everything under it, in document order without recursion.
  void Subtree(Index top) {
    Index node = top;
    for (;;) {
      if (tree_.at(node).kind() == Kind::kElement) {
        if (const Index content = StartTag(node)) {
          out_ += '>';
          node = content;
          continue;
        }
        out_ += "/>";
      } else {
        Leaf(node);
      }
      for (;;) {
        if (node == top) return;
        if (tree_.at(node).next != 0) {
          node = tree_.at(node).next;
          break;
        }
        node = tree_.at(node).parent;
        out_.append("</").append(Data(node)).append(">");
      }
    }
  }

  void DocumentType() {
    const std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(),
                                                                      xmlBufferFree);
    if (!buffer ||
        xmlNodeDump(buffer.get(), doc_, reinterpret_cast<xmlNode*>(doc_->intSubset), 0, 0) < 0) {
      throw std::runtime_error("cannot write the document type");
    }
    out_.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                static_cast<std::size_t>(xmlBufferLength(buffer.get())));
  }

  const CompactTree& tree_;
  xmlDoc* doc_;
  bool ascii_;
  std::string out_;
};

}  // namespace

std::string CompactTree::Write() const {
  if (doc_ == nullptr) throw std::runtime_error("nothing loaded");
  const bool ascii = doc_->encoding == nullptr;
  if (!ascii && xmlStrcasecmp(doc_->encoding, BAD_CAST "UTF-8") != 0) {
    throw std::runtime_error("the prototype writes UTF-8 only");
  }
  std::string bytes = Writer(*this, doc_, ascii, written_size_).Write();
  written_size_ = bytes.size();
  return bytes;
}

}  // namespace vantry::bench
