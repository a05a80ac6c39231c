// Serialisation to memory through libxml2's save module.
#include "platform/xml/serializer.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <new>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/libxml_setup.h"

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

}  // namespace

std::string Serialize(xmlDocPtr doc, const std::string& path) {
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

}  // namespace vantry::xml
