// cVantry's reads and writes of single settings, and the node lookups they rest on.
#include <string_view>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "store/cVantry.h"
#include "store/settings_path.h"
#include "support/modErrorHandler.h"

namespace vantry {
namespace {

// A setting is always a key element: with no key named, a read would return the text of all the
// settings below the section (or application, or root) and a write would replace them all.
void RequireKeyName(const std::string& key, const std::string& source) {
  if (!settings_path::NamesAnElement(key)) {
    runtime::Raise(runtime::kInvalidProcedureCall,
                   {.source = source, .description = "The key name is blank"});
  }
}

}  // namespace

std::string cVantry::GetSetting(const std::string& a_sAppName, const std::string& a_sSection,
                                const std::string& a_sKey, const std::string& a_sDefault) {
  std::string result;
  try {
    if (!m_bFileOpen) {
      modErrorHandler::RaiseErrorMsg(modErrorHandler::kMsgNotOpen, "GetSetting", "", "", ",");
    }
    RequireKeyName(a_sKey, "GetSetting");
    const std::string path = settings_path::SettingsPath(a_sAppName, a_sSection, a_sKey);
    const xml::Node found = LocateNode(path, m_oDOM->DocumentElement());
    result = found ? found.Text() : a_sDefault;
  } catch (...) {
    // Reads never fail for the caller: any failure gives the empty text.
  }
  return result;
}

void cVantry::SaveSetting(const std::string& a_sAppName, const std::string& a_sSection,
                          const std::string& a_sKey, const std::string& a_sValue) {
  try {
    if (!m_bFileOpen) {
      modErrorHandler::RaiseErrorMsg(modErrorHandler::kMsgNotOpen, "SaveSetting", "", "", ",");
    }
    RequireKeyName(a_sKey, "SaveSetting");
    const std::string path = settings_path::SettingsPath(a_sAppName, a_sSection, a_sKey);
    xml::Node key = LocateNode(path, m_oDOM->DocumentElement());
    if (!key) key = BuildNodePath(settings_path::RelativePath(path));
    if (key) key.SetText(a_sValue);
    m_oDOM->Save(m_sFilename);
  } catch (...) {
    // Writes never fail for the caller; what a failed save could not write stays in memory.
  }
}

xml::Node cVantry::LocateNode(const std::string& a_sXPath, const xml::Node& a_oNode) {
  try {
    if (!a_oNode) {
      modErrorHandler::RaiseErrorMsg(modErrorHandler::kMsgInvalidNode, "LocateNode", "", "", ",");
    }
    const xml::NodeList selected = a_oNode.SelectNodes(a_sXPath);
    return selected.size() > 0 ? selected.at(0) : xml::Node();
  } catch (...) {
    runtime::Reraise();
  }
}

xml::Node cVantry::BuildNodePath(const std::string& a_sPath) {
  try {
    if (!m_oDOM) {
      modErrorHandler::RaiseErrorMsg(modErrorHandler::kMsgInvalidDom, "BuildNodePath", "", "", ",");
    }
    bool searching = true;
    std::string current_path = "/*";
    xml::Node parent = m_oDOM->DocumentElement();

    size_t start = 0;
    while (start <= a_sPath.size()) {
      const size_t slash = std::min(a_sPath.find('/', start), a_sPath.size());
      const std::string_view component =
          runtime::TrimSpaces(std::string_view(a_sPath).substr(start, slash - start));
      start = slash + 1;
      if (component.empty()) continue;

      current_path += '/';
      current_path += component;
      xml::Node found = searching ? LocateNode(current_path, parent) : xml::Node();
      if (found) {
        parent = std::move(found);
        continue;
      }
      // Once a level is missing, every deeper level is new and is not looked up again.
      searching = false;
      xml::Node created = CreateNode(std::string(component));
      parent.AppendChild(created);
      parent = std::move(created);
    }
    return parent;
  } catch (...) {
    runtime::Reraise();
  }
}

}  // namespace vantry
