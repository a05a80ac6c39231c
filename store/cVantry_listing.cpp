// cVantry's questions about what the file holds: whether a key exists, and the names and
// values stored at each level.
#include <unordered_set>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/text.h"
#include "store/cVantry.h"
#include "store/settings_path.h"

namespace vantry {

// Answers come from the document in memory, so another writer's changes show only once this
// instance has loaded the file again. HasSetting follows one path to its first match, while the
// three listing members share ReachableChildren and keep the part they need. Each checks that the
// instance is Open before it uses the document, and passes any error on under its own name as
// Source.
bool cVantry::HasSetting(const std::string& a_sAppName, const std::string& a_sSection,
                         const std::string& a_sKey) {
  try {
    RequireOpen("HasSetting");
    RequireKeyName(a_sKey);
    RequireValidNames(a_sAppName, a_sSection, a_sKey);
    const settings_path::Levels levels(a_sAppName, a_sSection, a_sKey);
    const xml::Found found = LocateNode(levels.names(), m_oDOM->Root());
    return found && !found.HasChildElements();
  } catch (...) {
    RaiseAs("HasSetting");
  }
}

std::vector<std::pair<std::string, std::string>> cVantry::GetAllSettings(
    const std::string& a_sAppName, const std::string& a_sSection) {
  try {
    RequireOpen("GetAllSettings");
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& [name, node] : ReachableChildren(a_sAppName, a_sSection)) {
      // A name's first element decides: with <k><x/></k><k>1</k> no k is listed, just as
      // GetSetting finds no value for it.
      if (!node.HasChildElements()) settings.emplace_back(name, node.Text());
    }
    return settings;
  } catch (...) {
    RaiseAs("GetAllSettings");
  }
}

std::vector<std::string> cVantry::GetSections(const std::string& a_sAppName) {
  try {
    RequireOpen("GetSections");
    std::vector<std::string> names;
    for (const auto& child : ReachableChildren(a_sAppName, {})) {
      names.push_back(child.first);
    }
    return names;
  } catch (...) {
    RaiseAs("GetSections");
  }
}

std::vector<std::string> cVantry::GetApplications() {
  try {
    RequireOpen("GetApplications");
    std::vector<std::string> names;
    // With both names empty the path ends at the root element, whose children are the
    // applications.
    for (const auto& child : ReachableChildren({}, {})) {
      names.push_back(child.first);
    }
    return names;
  } catch (...) {
    RaiseAs("GetApplications");
  }
}

std::vector<std::pair<std::string, xml::Node>> cVantry::ReachableChildren(
    const std::string& a_sAppName, const std::string& a_sSection) {
  RequireValidNames(a_sAppName, a_sSection, {});
  // The key left empty: the path ends at the section (or application, or root) elements.
  const std::string path = settings_path::SettingsPath(a_sAppName, a_sSection, {});
  // Takes every matching element, not just the first, since a section may be spread over several
  // elements of one name.
  const xml::NodeList parents = m_oDOM->DocumentElement().SelectNodes(path);
  std::vector<std::pair<std::string, xml::Node>> children;
  // Shared by all parents, so a name repeated under a later one is dropped too.
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < parents.size(); ++i) {
    const xml::NodeList elements = parents.at(i).ChildElements();
    for (size_t j = 0; j < elements.size(); ++j) {
      xml::Node element = elements.at(j);
      std::string name = element.Name();
      // A prefixed or capitalised name is one no caller's name is normalised to.
      if (name.find(':') != std::string::npos || runtime::LowerCase(name) != name) continue;
      // The set keeps its own copy of the name, which leaves this one free to be moved into the
      // result.
      if (seen.insert(name).second) children.emplace_back(std::move(name), std::move(element));
    }
  }
  return children;
}

}  // namespace vantry
