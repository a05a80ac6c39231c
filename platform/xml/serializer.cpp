// Serialisation to memory: the service's own writer, or libxml2's save module where it cannot,
// encoded as the file was and checked before it is written.
#include "platform/xml/serializer.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/file_parser.h"
#include "platform/xml/libxml_setup.h"
#include "platform/xml/tree_writer.h"
#include "platform/xml/written_check.h"

namespace vantry::xml {
namespace {

int Append(void* context, const char* bytes, int length) {
  try {
    static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
    return length;
  } catch (const std::bad_alloc&) {
    return -1;  // libxml2 records the failure and the save reports it
  }
}

int Keep(void*) { return 0; }

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct BufferFreer {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
using Buffer = std::unique_ptr<xmlBuffer, BufferFreer>;

// `doc` in `encoding` (null: UTF-8) with the save options of its file, or nullopt when libxml2
// has no serialiser for that encoding. Raises when the serialiser reports an error.
std::optional<std::string> Dump(xmlDocPtr doc, const char* encoding, const std::string& path) {
  std::string bytes;
  // A loaded document without a declaration (standalone -1) is written without one.
  const int options = doc->standalone == -1 ? XML_SAVE_NO_DECL : 0;
  xmlSaveCtxtPtr save = xmlSaveToIO(Append, Keep, &bytes, encoding, options);
  if (save == nullptr) return std::nullopt;
  const long dumped = xmlSaveDoc(save, doc);
  const int closed = xmlSaveClose(save);
  if (dumped < 0 || closed < 0) {
    throw runtime::RaisedError(runtime::kInternalError, std::string(kErrorSource),
                               "Cannot write '" + path + "': the document could not be serialised");
  }
  return bytes;
}

[[noreturn]] void RaiseNotReloadable(const std::string& path, const std::string& why) {
  throw runtime::RaisedError(runtime::kInternalError, std::string(kErrorSource),
                             "Cannot write '" + path +
                                 "': the document would be written in a form that does not "
                                 "load again (" +
                                 why + ")");
}

bool IsUtf8Name(const xmlChar* encoding) {
  return xmlStrcasecmp(encoding, BAD_CAST "UTF-8") == 0 ||
         xmlStrcasecmp(encoding, BAD_CAST "UTF8") == 0;
}

// Well-formed UTF-8 `text` (the writer's) as UTF-16 in the byte order asked for.
std::string ToUtf16(std::string_view text, bool little_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto put = [&](std::uint32_t unit) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out += little_endian ? low : high;
    out += little_endian ? high : low;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    i += length;
    if (value >= 0x10000) {
      value -= 0x10000;
      put(0xD800 | (value >> 10));
      put(0xDC00 | (value & 0x3FF));
    } else {
      put(value);
    }
  }
  return out;
}

// The writer's UTF-8 in the document's encoding, through libxml2's encoder for it, which writes
// a character the encoding lacks as a character reference.
std::string EncodeWithLibxml(const std::string& utf8, const xmlChar* encoding,
                             const std::string& path) {
  xmlCharEncodingHandlerPtr handler =
      xmlFindCharEncodingHandler(reinterpret_cast<const char*>(encoding));
  if (handler == nullptr) {
    throw runtime::RaisedError(runtime::kInternalError, std::string(kErrorSource),
                               "Cannot write '" + path + "': no serialiser for its encoding '" +
                                   reinterpret_cast<const char*>(encoding) + "'");
  }
  const Buffer in(xmlBufferCreateSize(utf8.size() + 1));
  const Buffer out(xmlBufferCreateSize(utf8.size() + utf8.size() / 4 + 64));
  bool converted = in && out &&
                   xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(utf8.data()),
                                static_cast<int>(utf8.size())) == 0;
  while (converted && xmlBufferLength(in.get()) > 0) {
    const int left = xmlBufferLength(in.get());
    converted =
        xmlCharEncOutFunc(handler, out.get(), in.get()) >= 0 && xmlBufferLength(in.get()) < left;
  }
  xmlCharEncCloseFunc(handler);
  if (!converted) {
    throw runtime::RaisedError(runtime::kInternalError, std::string(kErrorSource),
                               "Cannot write '" + path + "': the text cannot be encoded in '" +
                                   reinterpret_cast<const char*>(encoding) + "'");
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                     static_cast<std::size_t>(xmlBufferLength(out.get())));
}

// The writer's UTF-8 laid out as the file was: UTF-16 in its byte order, or the document's
// encoding; its byte-order mark kept or left out as the file had it.
std::string Encode(std::string utf8, xmlDocPtr doc, FileForm form, const std::string& path) {
  if (form.units == FileForm::Units::kUtf16Le || form.units == FileForm::Units::kUtf16Be) {
    const bool little_endian = form.units == FileForm::Units::kUtf16Le;
    std::string bytes = form.byte_order_mark ? (little_endian ? "\xFF\xFE" : "\xFE\xFF") : "";
    return bytes + ToUtf16(utf8, little_endian);
  }
  if (doc->encoding != nullptr && !IsUtf8Name(doc->encoding)) {
    return EncodeWithLibxml(utf8, doc->encoding, path);
  }
  if (form.byte_order_mark) utf8.insert(0, "\xEF\xBB\xBF");
  return utf8;
}

}  // namespace

std::string Serialize(xmlDocPtr doc, FileForm form, const std::string& path, std::size_t size_hint,
                      SaveCheck check) {
  PrepareLibxml();
  if (xmlDocGetRootElement(doc) == nullptr) {
    throw runtime::RaisedError(runtime::kInvalidProcedureCall, std::string(kErrorSource),
                               "Cannot write '" + path + "': the document has no root element");
  }
  std::string bytes;
  // A little room over the last size, so a grown document still fits without a copy.
  bytes.reserve(size_hint + size_hint / 8);
  // A file that neither declares its encoding nor starts with a mark is written as libxml2
  // writes it, in ASCII.
  const NonAscii non_ascii =
      doc->encoding == nullptr && form == FileForm() ? NonAscii::kAsReferences : NonAscii::kAsIs;
  // Declarations are written by libxml2's dump functions and other encodings by its encoders:
  // what they make is read back whole at every save.
  bool whole = check.whole || doc->intSubset != nullptr || doc->extSubset != nullptr ||
               (doc->encoding != nullptr && !IsUtf8Name(doc->encoding) &&
                form.units != FileForm::Units::kUtf16Le && form.units != FileForm::Units::kUtf16Be);
  // A loaded document without a declaration (standalone -1) is written without one.
  if (WriteTree(doc, doc->standalone != -1, non_ascii, &bytes)) {
    bytes = Encode(std::move(bytes), doc, form, path);
  } else {
    bytes = SerializeWithLibxml(doc, path);
    whole = true;
  }
  // Each element read back apart costs a parser of its own, about as much as reading back a few
  // hundred bytes of the whole: past that many changes for its size, the whole is the cheaper
  // check (a batch that changes much of a small file).
  constexpr std::size_t kElementCheckBytes = 512;
  if (check.changed.size() * kElementCheckBytes >= bytes.size()) whole = true;
  // The bytes must give this document back: a file that would not load, or load with other
  // content, would lose settings at the next open.
  if (whole) {
    if (const std::optional<std::string> why = WhyNotReadBack(doc, bytes)) {
      RaiseNotReloadable(path, *why);
    }
    return bytes;
  }
  std::string part;
  for (const xmlNode* element : check.changed) {
    if (!WriteElement(element, non_ascii, &part)) RaiseNotReloadable(path, "an element is refused");
    if (const std::optional<std::string> why = WhyNotReadBackElement(element, part)) {
      RaiseNotReloadable(path, *why);
    }
  }
  return bytes;
}

std::string SerializeWithLibxml(xmlDocPtr doc, const std::string& path) {
  PrepareLibxml();
  const char* encoding = reinterpret_cast<const char*>(doc->encoding);
  std::optional<std::string> bytes = Dump(doc, encoding, path);
  if (!bytes) {
    throw runtime::RaisedError(runtime::kInternalError, std::string(kErrorSource),
                               "Cannot write '" + path + "': no serialiser for its encoding '" +
                                   (encoding != nullptr ? encoding : "UTF-8") + "'");
  }
  return *std::move(bytes);
}

bool CanWriteName(xmlDocPtr doc, std::string_view name) {
  const char* encoding = reinterpret_cast<const char*>(doc->encoding);
  if (encoding == nullptr || IsAscii(name) || xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") == 0) {
    return true;
  }
  PrepareLibxml();
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding);
  if (handler == nullptr) return false;
  // The encoder writes a character reference for what it lacks; only a round trip tells.
  const Buffer in(xmlBufferCreate());
  const Buffer encoded(xmlBufferCreate());
  const Buffer back(xmlBufferCreate());
  bool same = false;
  if (in && encoded && back &&
      xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(name.data()),
                   static_cast<int>(name.size())) == 0 &&
      xmlCharEncOutFunc(handler, encoded.get(), in.get()) >= 0 &&
      xmlCharEncInFunc(handler, back.get(), encoded.get()) >= 0) {
    same = std::string_view(reinterpret_cast<const char*>(xmlBufferContent(back.get())),
                            static_cast<std::size_t>(xmlBufferLength(back.get()))) == name;
  }
  xmlCharEncCloseFunc(handler);
  return same;
}

}  // namespace vantry::xml
