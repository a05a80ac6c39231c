// Peer: Boost.PropertyTree with its XML reader and writer (white space trimmed, as its users
// read settings files), saved by writing to memory and then durably to the file.
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

#include "bench/file_io.h"
#include "bench/store.h"

namespace vantry::bench {
namespace {

namespace pt = boost::property_tree;

class BoostStore : public Store {
 public:
  void Open(const std::string& path) override {
    pt::read_xml(path, tree_, pt::xml_parser::trim_whitespace);
    path_ = path;
  }

  std::string Get(const SettingName& name, const std::string& fallback) override {
    return tree_.get(Path(name), fallback);
  }

  void Set(const SettingName& name, const std::string& value) override {
    tree_.put(Path(name), value);
    std::ostringstream out;
    pt::write_xml(out, tree_, pt::xml_writer_make_settings<std::string>(' ', 2));
    WriteFileDurably(path_, out.view());
  }

 private:
  static pt::ptree::path_type Path(const SettingName& name) {
    return pt::ptree::path_type("vantry." + name.app + "." + name.section + "." + name.key);
  }

  pt::ptree tree_;
  std::string path_;
};

const StoreRegistration kBoost{
    {"boost_ptree", Format::kXml, true, [] { return std::make_unique<BoostStore>(); }}};

}  // namespace
}  // namespace vantry::bench
