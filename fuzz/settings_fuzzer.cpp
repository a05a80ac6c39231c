// Fuzz target: reads and writes with any names and values on a small settings file never crash,
// never save a file that fails to load, and never change anything but the addressed element.
// Input: a few operations, each a choice of read or write and four texts.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/scratch.h"
#include "store/cVantry.h"
#include "store/settings_path.h"

namespace {

using vantry::fuzz::Broken;

// Repeated names, first matches in other parents, white space, comments, a processing
// instruction, an attribute, CDATA and an entity reference: what a write must leave alone.
constexpr char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- settings -->\n"
    "<root a=\"1\">\n"
    "  <app>\n"
    "    <win><left>10</left><top> 20 </top></win>\n"
    "  </app>\n"
    "  <?keep this?>\n"
    "  <app><win><left>second</left></win><other/></app>\n"
    "  <x>x &amp; y<![CDATA[<z>]]></x>\n"
    "</root>\n";

struct DocFreer {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFreer>;

Doc Parse(const std::string& bytes) {
  return Doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::string Dump(xmlDoc* doc) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  std::string dumped(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);
  return dumped;
}

// The path's non-empty steps, as the document service evaluates them.
std::vector<std::string> Steps(const std::string& app, const std::string& section,
                               const std::string& key) {
  const std::string relative =
      vantry::settings_path::RelativePath(vantry::settings_path::SettingsPath(app, section, key));
  std::vector<std::string> steps;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    if (slash > start) steps.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return steps;
}

// The first element in document order at each level of the steps, from the root: entry i is
// level i (0 the root). Stops at the first level with no element.
std::vector<xmlNode*> FirstMatches(xmlDoc* doc, const std::vector<std::string>& steps) {
  std::vector<xmlNode*> level = {xmlDocGetRootElement(doc)};
  std::vector<xmlNode*> firsts = {level[0]};
  for (const std::string& step : steps) {
    std::vector<xmlNode*> next;
    for (xmlNode* parent : level) {
      for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && child->ns == nullptr &&
            step == reinterpret_cast<const char*>(child->name)) {
          next.push_back(child);
        }
      }
    }
    if (next.empty()) break;
    firsts.push_back(next.front());
    level = std::move(next);
  }
  return firsts;
}

std::string TextOf(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

void Cut(xmlNode* node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

bool HasChildElements(xmlNode* node) {
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

// Whether a write of these names must be refused: the key is a section (an element with
// elements inside, which no value may replace), or a level is missing below an element that
// holds a value (new levels would turn the value into a section).
bool MustBeRefused(const std::string& bytes, const std::string& app, const std::string& section,
                   const std::string& key) {
  const Doc doc = Parse(bytes);
  const std::vector<std::string> steps = Steps(app, section, key);
  const std::vector<xmlNode*> levels = FirstMatches(doc.get(), steps);
  xmlNode* deepest = levels.back();
  if (levels.size() == steps.size() + 1) return HasChildElements(deepest);
  return levels.size() > 1 && !HasChildElements(deepest) &&
         TextOf(deepest).find_first_not_of(" \t\r\n") != std::string::npos;
}

bool IsPlain(const std::string& text, bool name) {
  if (text.empty()) return !name;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (name || !(c == ' ' || (c >= '0' && c <= '9')))) return false;
  }
  return true;
}

// The write of `value` turned `before` into `after`: the addressed element now holds the value,
// and with it (or the chain of levels created for it) taken out, the documents are the same.
void CheckWrite(const std::string& before, const std::string& after, const std::string& app,
                const std::string& section, const std::string& key, const std::string& value) {
  const Doc old_doc = Parse(before), new_doc = Parse(after);
  if (!new_doc) Broken("the saved file is not well-formed");
  const std::vector<std::string> steps = Steps(app, section, key);
  const std::vector<xmlNode*> old_levels = FirstMatches(old_doc.get(), steps);
  const std::vector<xmlNode*> new_levels = FirstMatches(new_doc.get(), steps);
  if (new_levels.size() != steps.size() + 1) Broken("the saved file lacks the written key");
  if (TextOf(new_levels.back()) != value) Broken("the written key holds another value");
  if (old_levels.size() == new_levels.size()) {
    Cut(old_levels.back());
    Cut(new_levels.back());
  } else {
    xmlNode* head = new_levels[old_levels.size()];
    if (head->parent != new_levels[old_levels.size() - 1] || head->next != nullptr) {
      Broken("the new levels are not the last child of the deepest existing one");
    }
    Cut(head);
  }
  if (Dump(old_doc.get()) != Dump(new_doc.get())) Broken("the write changed other content");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = vantry::fuzz::ScratchFile("settings.xml");
  vantry::fuzz::WriteBytes(path, reinterpret_cast<const std::uint8_t*>(kDocument),
                           sizeof kDocument - 1);
  FuzzedDataProvider input(data, size);
  for (int operation = 0; operation < 4 && input.remaining_bytes() > 0; ++operation) {
    const bool write = input.ConsumeBool();
    const std::string app = input.ConsumeRandomLengthString(64);
    const std::string section = input.ConsumeRandomLengthString(64);
    const std::string key = input.ConsumeRandomLengthString(64);
    const std::string value = input.ConsumeRandomLengthString(256);

    const std::string before = vantry::fuzz::ReadBytes(path);
    vantry::cVantry store;
    if (!store.OpenXMLFile(path, false)) Broken("the open reported false");
    if (!write) {
      store.GetSetting(app, section, key, value);
      continue;
    }
    store.SaveSetting(app, section, key, value);
    const std::string after = vantry::fuzz::ReadBytes(path);
    vantry::cVantry again;
    try {
      again.OpenXMLFile(path, false);
    } catch (const std::exception& error) {
      Broken(std::string("the saved file does not open: ") + error.what());
    }
    if (after != before) {
      CheckWrite(before, after, app, section, key, value);
    } else if (IsPlain(app, true) && IsPlain(section, true) && IsPlain(key, true) &&
               IsPlain(value, false) && !MustBeRefused(before, app, section, key) &&
               again.GetSetting(app, section, key) != value) {
      Broken("a plain write was not saved");
    }
  }
  return 0;
}
