// Serialisation to memory: the service's own writer, or libxml2's save module where it cannot.
#include "platform/xml/serializer.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>
#include <new>
#include <optional>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/file_parser.h"
#include "platform/xml/libxml_setup.h"
#include "platform/xml/tree_writer.h"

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

struct DocFreer {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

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

// libxml2 writes a few loaded constructs in a form it does not read back (a declared attribute
// whose invalid default it dropped, for one), and through some iconv encoders it puts the
// reference for a character the encoding lacks in the wrong place, which may still parse. Such
// a file would lose settings at the next open, so it is never written: the bytes must load,
// and, where an encoder was involved, load into the same document.
void CheckReloads(xmlDocPtr doc, const std::string& bytes, const std::string& path) {
  ParseError reloaded;
  const std::unique_ptr<xmlDoc, DocFreer> again(ParseBytes(bytes, path, &reloaded));
  if (!again) RaiseNotReloadable(path, reloaded.reason);
  const char* encoding = reinterpret_cast<const char*>(doc->encoding);
  if (encoding != nullptr && xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") != 0) {
    // Compared as they load: a tree and its reload differ in ways that do not matter (an empty
    // text node is gone after a reload), so the document is taken through UTF-8, which needs no
    // encoder, and loaded too.
    ParseError unused;
    const std::unique_ptr<xmlDoc, DocFreer> expected(
        ParseBytes(Dump(doc, "UTF-8", path).value_or(""), path, &unused));
    if (!expected || Dump(expected.get(), "UTF-8", path) != Dump(again.get(), "UTF-8", path)) {
      RaiseNotReloadable(path,
                         "its text would change in the encoding '" + std::string(encoding) + "'");
    }
  }
}

}  // namespace

std::string Serialize(xmlDocPtr doc, const std::string& path, std::size_t size_hint) {
  PrepareLibxml();
  if (xmlDocGetRootElement(doc) == nullptr) {
    throw runtime::RaisedError(runtime::kInvalidProcedureCall, std::string(kErrorSource),
                               "Cannot write '" + path + "': the document has no root element");
  }
  std::string bytes;
  // A little room over the last size, so a grown document still fits without a copy.
  bytes.reserve(size_hint + size_hint / 8);
  // A loaded document without a declaration (standalone -1) is written without one.
  if (WriteTree(doc, doc->standalone != -1, &bytes)) {
    // The service's own edits (names, depth, text) are checked as they are made, so a document
    // without a document type written in UTF-8 always loads again; only declarations can hold
    // what libxml2 writes in a form it does not read back.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) CheckReloads(doc, bytes, path);
    return bytes;
  }
  bytes = SerializeWithLibxml(doc, path);
  CheckReloads(doc, bytes, path);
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
