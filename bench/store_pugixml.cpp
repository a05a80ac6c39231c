// Peer: pugixml used raw with its defaults: parse the bytes, walk children by name, set the
// text, save to memory and write durably.
#include <pugixml.hpp>

#include <stdexcept>

#include "bench/file_io.h"
#include "bench/store.h"

namespace vantry::bench {
namespace {

// Collects the serialised document in one string.
class StringWriter : public pugi::xml_writer {
 public:
  // pugixml hands over the document in chunks, possibly several per save, so each one is appended
  // rather than assigned.
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
  std::string out;
};

class PugixmlStore : public Store {
 public:
  void Open(const std::string& path) override {
    const pugi::xml_parse_result result = doc_.load_file(path.c_str());
    // The result tests false for a file that cannot be read as well as for malformed XML.
    if (!result)
      throw std::runtime_error("pugixml cannot parse " + path + ": " + result.description());
    path_ = path;
  }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    // A child of a null node is again a null node, so the chain needs no test between levels: a
    // missing app simply gives a null node at the end.
    const pugi::xml_node node = doc_.document_element()
                                    .child(name.app.c_str())
                                    .child(name.section.c_str())
                                    .child(name.key.c_str());
    // The fallback is for a missing key only; a key that is present but empty returns an empty
    // string.
    return node ? node.text().get() : fallback;
  }

  void Set(const SettingName& name, const std::string& value) override {
    pugi::xml_node node = doc_.document_element();
    for (const std::string* level : {&name.app, &name.section, &name.key}) {
      pugi::xml_node child = node.child(level->c_str());
      // Once one level has been appended, the levels below it are not found either and are
      // appended in turn.
      node = child ? child : node.append_child(level->c_str());
    }
    // Sets the text in the tree only; markup characters are escaped when the document is saved.
    node.text().set(value.c_str());
    StringWriter writer;
    doc_.save(writer);
    WriteFileDurably(path_, writer.out);
  }

 private:
  pugi::xml_document doc_;
  std::string path_;
};

const StoreRegistration kPugixml{
    {"pugixml", Format::kXml, true, [] { return std::make_unique<PugixmlStore>(); }}};

}  // namespace
}  // namespace vantry::bench
