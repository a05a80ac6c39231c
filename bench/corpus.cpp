// The generated settings content and its three file formats.
#include "bench/corpus.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace vantry::bench {
namespace {

// One line of the XML file holding a start or an end tag, indented by depth (the root at 0).
void TagLine(std::string& out, int depth, std::string_view slash, const std::string& name) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out.append("<").append(slash).append(name).append(">\n");
}

// Integer division drops the remainder: 250 keys give 2 per section, so 200 in all. Below 100 the
// result is 0; SampleNames takes a remainder by this count, so it needs a total of at least 100 to
// draw anything.
int KeysPerSection(int total_keys) { return total_keys / (kApps * kSections); }

}  // namespace

std::string AppName(int app) { return "app" + std::to_string(app); }
std::string SectionName(int section) { return "section" + std::to_string(section); }
std::string KeyName(int key) { return "key" + std::to_string(key); }

std::string ValueOf(int app, int section, int key) {
  char text[32];
  // With one-digit app and section numbers and a key below 1,000,000 the text is 20 characters, as
  // in "setting-a3-s7-000042"; the zero padding keeps the length the same for small and large
  // keys.
  std::snprintf(text, sizeof text, "setting-a%d-s%d-%06d", app, section, key);
  return text;
}

std::string SettingsText(Format format, int total_keys) {
  const int keys = KeysPerSection(total_keys);
  std::string out;
  // An XML key line takes 38 characters plus twice the digits of its key number: 40 for key0, 48
  // for key10000. The extra 4096 covers the header and the app and section tags.
  out.reserve(static_cast<std::size_t>(total_keys) * 48 + 4096);
  if (format == Format::kXml) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vantry>\n";
  for (int a = 0; a < kApps; ++a) {
    const std::string app = AppName(a);
    if (format == Format::kXml) {
      TagLine(out, 1, "", app);
    } else if (format == Format::kIni) {
      // INI has one group per application, so the section moves into each key. The key file
      // instead opens a group per section, inside the next loop.
      out += "[" + app + "]\n";
    }
    for (int s = 0; s < kSections; ++s) {
      const std::string section = SectionName(s);
      if (format == Format::kXml) {
        TagLine(out, 2, "", section);
      } else if (format == Format::kKeyFile) {
        out += "[" + app + "/" + section + "]\n";
      }
      // Key names start again at key0 in each section; only the value tells which application and
      // section a key belongs to.
      for (int k = 0; k < keys; ++k) {
        const std::string key = KeyName(k);
        const std::string value = ValueOf(a, s, k);
        switch (format) {
          case Format::kXml:
            out += "      <" + key + ">" + value + "</" + key + ">\n";
            break;
          case Format::kIni:
            out += section + "\\" + key + "=" + value + "\n";
            break;
          case Format::kKeyFile:
            out += key + "=" + value + "\n";
            break;
        }
      }
      if (format == Format::kXml) {
        TagLine(out, 2, "/", section);
      } else {
        out += "\n";
      }
    }
    if (format == Format::kXml) TagLine(out, 1, "/", app);
  }
  if (format == Format::kXml) out += "</vantry>\n";
  return out;
}

const char* FileSuffix(Format format) {
  switch (format) {
    case Format::kXml:
      return ".xml";
    case Format::kIni:
      return ".ini";
    case Format::kKeyFile:
      return ".keyfile";
  }
  return "";
}

std::vector<SettingName> SampleNames(int total_keys, std::size_t count, bool missing) {
  const auto keys = static_cast<std::uint64_t>(KeysPerSection(total_keys));
  std::uint64_t state = 0x9E3779B97F4A7C15u;  // xorshift64: the same sample on every run
  auto next = [&state] {
    // Each step maps a nonzero state to another nonzero one. A zero state would stay zero and pick
    // the same address for good.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<SettingName> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each address uses three draws in this order, so reordering them changes the sample.
    // Addresses are drawn independently and may repeat.
    const auto app = static_cast<int>(next() % kApps);
    const auto section = static_cast<int>(next() % kSections);
    const auto key = static_cast<int>(next() % keys);
    // Generated keys begin with "key", so "missing42" can't match one, while its application and
    // section do exist.
    names.push_back({AppName(app), SectionName(section),
                     missing ? "missing" + std::to_string(key) : KeyName(key)});
  }
  return names;
}

}  // namespace vantry::bench
