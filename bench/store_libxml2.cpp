// Peer: libxml2 used raw, as an application would without a settings layer: parse the bytes,
// walk children by name, set content, dump to memory and save durably.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <stdexcept>

#include "bench/file_io.h"
#include "bench/store.h"

namespace vantry::bench {
namespace {

// The result borrows the string's buffer, so it is good only while that string lives unchanged.
const xmlChar* Xml(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Returns the first matching element, or null. The type test skips the text nodes that hold the
// white space between elements.
xmlNode* ChildNamed(xmlNode* parent, const std::string& name) {
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, Xml(name))) return child;
  }
  return nullptr;
}

class Libxml2Store : public Store {
 public:
  ~Libxml2Store() override {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }

  void Open(const std::string& path) override {
    // The bytes are needed only during the parse: the tree keeps its own copies, so they may go
    // when Open returns.
    const std::string bytes = ReadFile(path);
    doc_ = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr,
                         XML_PARSE_NONET);
    // Find and Set start from the root element without testing it, so a document lacking one is
    // refused here.
    if (doc_ == nullptr || xmlDocGetRootElement(doc_) == nullptr) {
      throw std::runtime_error("libxml2 cannot parse " + path);
    }
    path_ = path;
  }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    xmlNode* node = Find(name);
    if (node == nullptr) return fallback;
    // The content comes back as a newly allocated string, hence the copy into value before
    // xmlFree.
    xmlChar* text = xmlNodeGetContent(node);
    std::string value(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return value;
  }

  void Set(const SettingName& name, const std::string& value) override {
    xmlNode* node = xmlDocGetRootElement(doc_);
    // Missing levels are created on the way down. If the app exists but the section does not, the
    // first pass steps into the app, the second adds the section and the third adds the key
    // beneath it.
    for (const std::string* level : {&name.app, &name.section, &name.key}) {
      xmlNode* child = ChildNamed(node, *level);
      node = child != nullptr ? child : xmlNewChild(node, nullptr, Xml(*level), nullptr);
    }
    // Benchmark values hold no markup characters, so the raw setter is safe here.
    xmlNodeSetContent(node, Xml(value));
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc_, &bytes, &size);
    if (bytes == nullptr) throw std::runtime_error("libxml2 cannot serialise " + path_);
    // The dump buffer belongs to the caller and the write throws on failure, so it is freed on
    // both paths before the exception goes on.
    try {
      WriteFileDurably(path_,
                       {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)});
    } catch (...) {
      xmlFree(bytes);
      throw;
    }
    xmlFree(bytes);
  }

 private:
  xmlNode* Find(const SettingName& name) const {
    xmlNode* node = xmlDocGetRootElement(doc_);
    // Stops at the first missing level and, unlike the loop in Set, adds nothing, so a Get leaves
    // the tree as it was.
    for (const std::string* level : {&name.app, &name.section, &name.key}) {
      node = ChildNamed(node, *level);
      if (node == nullptr) return nullptr;
    }
    return node;
  }

  xmlDoc* doc_ = nullptr;
  std::string path_;
};

const StoreRegistration kLibxml2{
    {"libxml2", Format::kXml, true, [] { return std::make_unique<Libxml2Store>(); }}};

}  // namespace
}  // namespace vantry::bench
