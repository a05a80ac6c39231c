// Settings files and stray-file listings for reliability tests.
#include "tests/reliability/settings_files.h"

#include <algorithm>
#include <filesystem>

namespace vantry::reliability {

// Builds settings documents from a byte target and lists unexpected folder entries. The key count
// comes from the target alone and the values from the index alone, so a test can work out what a
// document holds without parsing it.
constexpr std::size_t kBulkEntryBytes = 100 + 2 * 6 + 5;  // the value and a key's two tags

// Rounds down, but gives at least one key: 1170 bytes make 10 keys, 50 bytes make 1.
std::size_t BulkKeyCount(std::size_t bytes) {
  return std::max<std::size_t>(1, bytes / kBulkEntryBytes);
}

std::string BulkValue(std::size_t index) {
  std::string value = "value " + std::to_string(index) + " ";
  // Pads to exactly 100 bytes with a letter that cycles by index: 27 gives "value 27 " and 91
  // times 'b'.
  value.resize(100, static_cast<char>('a' + index % 26));
  return value;
}

std::string BulkSettingsDocument(std::size_t bytes) {
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vantry><app><bulk>";
  document.reserve(bytes + 256);
  const std::size_t keys = BulkKeyCount(bytes);
  for (std::size_t i = 0; i < keys; ++i) {
    const std::string key = "k" + std::to_string(i);
    document += "<" + key + ">" + BulkValue(i) + "</" + key + ">";
  }
  document += "</bulk><state><counter>0</counter></state></app></vantry>\n";
  return document;
}

std::vector<std::string> StrayEntries(const std::string& folder,
                                      const std::vector<std::string>& expected) {
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
  }
  std::sort(stray.begin(), stray.end());
  return stray;
}

}  // namespace vantry::reliability
