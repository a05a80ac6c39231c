// A module file's resources as readable text.
#include "tools/comtool/resources_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/resources/version_block.h"
#include "tools/common/com_client.h"

namespace vantry::tools {
namespace {

std::string VersionText(const std::array<std::uint16_t, 4>& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]) + "." + std::to_string(version[3]);
}

std::string FileTypeText(resources::FileType type) {
  switch (type) {
    case resources::FileType::kApplication:
      return "APP (application)";
    case resources::FileType::kDynamicLibrary:
      return "DLL (dynamic library)";
    default:
      return "unknown";
  }
}

std::string VersionBlockText(const resources::Resource& resource) {
  // Decoding comes before any text is built, so a block that cannot be decoded raises from here
  // and yields no partial output.
  const resources::VersionBlock block = resources::DecodeVersionBlock(resource.data);
  std::string out = "Version block (VERSIONINFO " + std::to_string(resource.id) + ", language " +
                    std::to_string(resource.language) + ")\n";
  out += "  FILEVERSION     " + VersionText(block.file_version) + "\n";
  out += "  PRODUCTVERSION  " + VersionText(block.product_version) + "\n";
  out += "  FILETYPE        " + FileTypeText(block.file_type) + "\n";
  out += "  TRANSLATION     " + block.Translation() + "\n";
  for (const auto& [key, value] : block.strings) {
    std::string padded = key;
    // Pads the key to 18 columns but keeps at least one space before the value: an 11-character
    // key gets 7 spaces, a 20-character key grows to 21.
    padded.resize(std::max<size_t>(padded.size() + 1, 18), ' ');
    out += "  " + padded + QuotedText(value) + "\n";
  }
  return out;
}

}  // namespace

// One pass sorts the resources into three texts, so the output order is strings, versions, others,
// whatever order All() gives them in.
std::string ResourcesText(const resources::ResourceSet& resources) {
  std::string strings, versions, others;
  int last_language = -1;
  for (const resources::Resource& resource : resources.All()) {
    if (resource.type == resources::kStringType) {
      // A heading is written when the language differs from the previous string's. Languages 1033,
      // 1033, 1031 give two headings, but 1033, 1031, 1033 would give three, so one heading per
      // language depends on All() keeping a language's strings together.
      if (resource.language != last_language) {
        strings += "String table (language " + std::to_string(resource.language) + ")\n";
        last_language = resource.language;
      }
      strings +=
          "  " + std::to_string(resource.id) + "  " + QuotedText(std::string(resource.data)) + "\n";
    } else if (resource.type == resources::kVersionType) {
      versions += VersionBlockText(resource);
    } else {
      others += "  " + resource.type + " " + std::to_string(resource.id) + ", language " +
                std::to_string(resource.language) + ": " + std::to_string(resource.data.size()) +
                " bytes\n";
    }
  }
  // The first two sections say "none" when empty, while the third is dropped; its heading is added
  // last so that emptiness can still be tested here.
  if (strings.empty()) strings = "String table: none\n";
  if (versions.empty()) versions = "Version block: none\n";
  if (!others.empty()) others = "Other resources\n" + others;
  return strings + versions + others;
}

}  // namespace vantry::tools
