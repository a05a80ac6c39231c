// Serialisation to memory: the service's own writer, or libxml2's save module where it cannot.
#include "platform/xml/serializer.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>
#include <new>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"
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
  if (WriteTree(doc, doc->standalone != -1, &bytes)) return bytes;
  return SerializeWithLibxml(doc, path);
}

std::string SerializeWithLibxml(xmlDocPtr doc, const std::string& path) {
  PrepareLibxml();
  std::string bytes;
  const char* encoding = reinterpret_cast<const char*>(doc->encoding);
  // A loaded document without a declaration (standalone -1) is written without one.
  const int options = doc->standalone == -1 ? XML_SAVE_NO_DECL : 0;
  xmlSaveCtxtPtr save = xmlSaveToIO(Append, Keep, &bytes, encoding, options);
  if (save == nullptr) {
    throw runtime::RaisedError(runtime::kInternalError, std::string(kErrorSource),
                               "Cannot write '" + path + "': no serialiser for its encoding '" +
                                   (encoding != nullptr ? encoding : "UTF-8") + "'");
  }
  const long dumped = xmlSaveDoc(save, doc);
  const int closed = xmlSaveClose(save);
  if (dumped < 0 || closed < 0) {
    throw runtime::RaisedError(runtime::kInternalError, std::string(kErrorSource),
                               "Cannot write '" + path + "': the document could not be serialised");
  }
  return bytes;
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
