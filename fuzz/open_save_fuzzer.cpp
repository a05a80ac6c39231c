// Fuzz target: any file the store opens, it saves into a file that opens again, holds every
// value saved so far and reads back as the document saved (loaded and saved again, twice, it
// gives the same bytes); a write that leaves the file as it was is allowed only where libxml2 could
// not write the document in a form it reads back. Input: the bytes of a settings file.
#include <cstddef>
#include <cstdint>
#include <map>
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

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether libxml2's own writing may be behind a refused save: only a document type (whose
// declarations libxml2 writes) or an encoding other than UTF-8 and UTF-16 (whose encoder it
// runs) may hold what does not load again. Anything else is the service's writer, and it must
// write every document it loads.
bool LibxmlMayRefuse(const std::string& file) {
  std::string text;  // the file's ASCII, lowered, with the zero bytes of UTF-16 left out
  for (const char c : file) {
    if (c != '\0') text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  if (text.find("<!doctype") != std::string::npos) return true;
  const std::size_t declared = text.find("encoding");
  if (declared == std::string::npos) return false;
  const std::size_t start = text.find_first_of("'\"", declared);
  const std::size_t end = text.find_first_of("'\"", start + 1);
  if (start == std::string::npos || end == std::string::npos) return true;
  const std::string name = text.substr(start + 1, end - start - 1);
  return name != "utf-8" && name != "utf8" && name != "utf-16";
}

// Whether the store refuses the write by its own rules (a level that holds a value cannot hold
// settings; a key that holds elements is a section, not a setting): SetSetting, which tells,
// says so.
bool RefusedByTheStore(const std::string& path, const Write& write) {
  const std::string probe = vantry::fuzz::ScratchFile("probe.xml");  // SetSetting saves
  const std::string bytes = vantry::fuzz::ReadBytes(path);
  vantry::fuzz::WriteBytes(probe, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           bytes.size());
  vantry::cVantry store;
  store.OpenXMLFile(probe, false);
  try {
    store.SetSetting(write.app, write.section, write.key, write.value);
  } catch (const vantry::runtime::RaisedError& error) {
    return error.Description.find("holds a value") != std::string::npos ||
           error.Description.find("names a section") != std::string::npos;
  }
  return false;
}

// A save left the file as it was: allowed only when libxml2 cannot write the document in a
// form it reads back, either the document as loaded (an invalid attribute default it drops,
// say) or, for a value outside ASCII, its text in the document's encoding.
void CheckRefusal(const std::string& path, const Write& write) {
  if (RefusedByTheStore(path, write)) return;
  if (!IsAscii(write.value) && LibxmlMayRefuse(vantry::fuzz::ReadBytes(path))) return;
  vantry::xml::Document document;
  if (!document.Load(path)) vantry::fuzz::Broken("the file no longer loads");
  try {
    document.Save(vantry::fuzz::ScratchFile("copy.xml"));
  } catch (const vantry::runtime::RaisedError& error) {
    if (error.Description.find("does not load again") != std::string::npos &&
        LibxmlMayRefuse(vantry::fuzz::ReadBytes(path))) {
      return;
    }
    vantry::fuzz::Broken("the save was refused: " + error.Description);
  }
  vantry::fuzz::Broken(std::string("the write of ") + write.key + " was dropped");
}

// A saved file reads back as the document that was saved: loaded and saved, and loaded and
// saved once more, it gives the same bytes both times (the first may differ from the file where
// a load drops what holds nothing, such as an empty text). A save whose bytes would read back
// otherwise (a namespace name with a raw tab, say) is refused by the save's own check, and
// CheckRefusal reports that.
void CheckReadsTheSame(const std::string& path) {
  std::string copies[2];
  std::string from = path;
  for (int i = 0; i < 2; ++i) {
    vantry::xml::Document document;
    if (!document.Load(from)) vantry::fuzz::Broken("the saved file no longer loads");
    from = vantry::fuzz::ScratchFile(i == 0 ? "again.xml" : "once_more.xml");
    try {
      document.Save(from);
    } catch (const vantry::runtime::RaisedError& error) {
      // An encoder that writes what does not load (iconv's UTF-7 writes "<" as "+ADw-") may
      // refuse the document's text once more.
      if (LibxmlMayRefuse(vantry::fuzz::ReadBytes(path))) return;
      vantry::fuzz::Broken("the saved file cannot be saved again: " + error.Description);
    }
    copies[i] = vantry::fuzz::ReadBytes(from);
  }
  // libxml2 dumps a document type's notations in the order of its hash table, which differs
  // from one load to the next: only the service's own writing is held to the same bytes.
  if (copies[0] != copies[1] && !LibxmlMayRefuse(copies[0])) {
    vantry::fuzz::Broken("the saved file reads back with other content");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = vantry::fuzz::ScratchFile("settings.xml");
  vantry::fuzz::WriteBytes(path, data, size);
  {
    vantry::cVantry probe;
    try {
      probe.OpenXMLFile(path, false);
    } catch (const vantry::runtime::RaisedError&) {
      return 0;  // not a file the store opens
    }
  }
  // Each write on an instance of its own, so a refused one is not carried into the next.
  std::map<std::string, std::string> saved;  // key -> value, for the writes that were saved
  for (const Write& write : kWrites) {
    const std::string before = vantry::fuzz::ReadBytes(path);
    {
      vantry::cVantry store;
      store.OpenXMLFile(path, false);
      store.SaveSetting(write.app, write.section, write.key, write.value);
    }
    vantry::cVantry again;
    try {
      again.OpenXMLFile(path, false);
    } catch (const vantry::runtime::RaisedError& error) {
      vantry::fuzz::Broken("the saved file does not open: " + error.Description);
    }
    // An unchanged file is a refused write, unless the file held the value already.
    if (vantry::fuzz::ReadBytes(path) != before) {
      saved[write.key] = write.value;
      CheckReadsTheSame(path);
    } else if (again.GetSetting(write.app, write.section, write.key, kMissing) == write.value) {
      saved[write.key] = write.value;
    } else {
      CheckRefusal(path, write);
    }
    for (const Write& earlier : kWrites) {
      const auto value = saved.find(earlier.key);
      if (value == saved.end()) continue;
      const std::string found =
          again.GetSetting(earlier.app, earlier.section, earlier.key, kMissing);
      if (found != value->second) {
        vantry::fuzz::Broken(std::string("key ") + earlier.key + " reads '" + found + "', not '" +
                             value->second + "'");
      }
    }
  }
  return 0;
}
