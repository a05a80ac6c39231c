// Fuzz target: any file the store opens, it saves into a file that opens again and holds every
// value written, or, when libxml2 could not write the document in a form it reads back, it
// refuses the save and leaves the file as it was. Input: the bytes of a settings file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/scratch.h"
#include "platform/runtime/raised_error.h"
#include "platform/xml/document.h"
#include "store/cVantry.h"

namespace {

struct Write {
  const char* app;
  const char* section;
  const char* key;
  const char* value;
};

// Values that stress the serialiser: markup characters, carriage returns, text outside Latin-1.
const Write kWrites[] = {
    {"fuzz", "window", "left", "120"},
    {" Fuzz", "WINDOW", "note",
     "a & b < c > d ]]> \"'\r\n\t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
    {"other", "", "empty", ""},
    {"fuzz", "window", "left", "121"},
};
constexpr const char* kMissing = "\x01missing";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = vantry::fuzz::ScratchFile("settings.xml");
  vantry::fuzz::WriteBytes(path, data, size);
  {
    vantry::cVantry store;
    try {
      store.OpenXMLFile(path, false);
    } catch (const vantry::runtime::RaisedError&) {
      return 0;  // not a file the store opens
    }
    for (const Write& write : kWrites)
      store.SaveSetting(write.app, write.section, write.key, write.value);
  }
  // The saves are refused, leaving the file as it was, only for a document that libxml2 would
  // write in a form it cannot read back.
  if (vantry::fuzz::ReadBytes(path) == std::string(reinterpret_cast<const char*>(data), size)) {
    vantry::xml::Document document;
    if (!document.Load(path)) vantry::fuzz::Broken("the file no longer loads");
    try {
      document.Save(vantry::fuzz::ScratchFile("copy.xml"));
    } catch (const vantry::runtime::RaisedError& error) {
      if (error.Description.find("does not load again") != std::string::npos) return 0;
      vantry::fuzz::Broken("the save was refused: " + error.Description);
    }
  }
  vantry::cVantry again;
  try {
    again.OpenXMLFile(path, false);
  } catch (const vantry::runtime::RaisedError& error) {
    vantry::fuzz::Broken("the saved file does not open: " + error.Description);
  }
  // The last write of each key wins.
  for (const Write& write : kWrites) {
    std::string expected = write.value;
    for (const Write& later : kWrites) {
      if (&later > &write && std::string(later.key) == write.key) expected = later.value;
    }
    const std::string found = again.GetSetting(write.app, write.section, write.key, kMissing);
    if (found != expected) {
      vantry::fuzz::Broken(std::string("key ") + write.key + " reads '" + found + "', not '" +
                           expected + "'");
    }
  }
  return 0;
}
