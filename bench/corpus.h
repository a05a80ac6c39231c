// The benchmark's settings content: 10 applications x 10 sections x N/100 keys with values of 20
// characters, and that one content written in each store's own file format. Part of bench/;
// pure functions, no state, usable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantry::bench {

inline constexpr int kApps = 10;
inline constexpr int kSections = 10;

// The file formats the stores read; stores of one format share the generated file.
enum class Format { kXml, kIni, kKeyFile };

// One setting's address. `key` may name a key that the content does not hold.
struct SettingName {
  std::string app;
  std::string section;
  std::string key;
};

std::string AppName(int app);
std::string SectionName(int section);
std::string KeyName(int key);

// The stored value of key `key` in section `section` of application `app`: 20 characters.
std::string ValueOf(int app, int section, int key);

// The content with `total_keys` keys (a multiple of 100) in `format`: XML under a "vantry" root
// indented by two spaces, INI as QSettings writes it ("[app]", "section\key=value"), or a key
// file with one group per application and section ("[app/section]", "key=value").
std::string SettingsText(Format format, int total_keys);

// The file name suffix of `format`, with its dot.
const char* FileSuffix(Format format);

// `count` addresses spread evenly at random over the content of `total_keys` keys; with
// `missing` true each names a key its section lacks. Fixed seed, so every store gets the same.
std::vector<SettingName> SampleNames(int total_keys, std::size_t count, bool missing);

}  // namespace vantry::bench
