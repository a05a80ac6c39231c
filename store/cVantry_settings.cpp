// cVantry's reads and writes of single settings, and the node lookups they rest on.
#include <array>
#include <string_view>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "platform/xml/xml_chars.h"
#include "store/cVantry.h"
#include "store/settings_path.h"
#include "support/modErrorHandler.h"

namespace vantry {

std::string cVantry::GetSetting(const std::string& a_sAppName, const std::string& a_sSection,
                                const std::string& a_sKey, const std::string& a_sDefault) {
  try {
    std::optional<std::string> found = FindSetting(a_sAppName, a_sSection, a_sKey);
    return found ? *std::move(found) : a_sDefault;
  } catch (...) {
    return std::string();  // no memory for the default's copy: the empty text, as on any failure
  }
}

std::optional<std::string> cVantry::FindSetting(const std::string& a_sAppName,
                                                const std::string& a_sSection,
                                                const std::string& a_sKey) {
  try {
    RequireOpen("GetSetting");
    RequireKeyName(a_sKey);
    RequireLevels(a_sAppName, a_sSection, a_sKey);
    const settings_path::Levels levels(a_sAppName, a_sSection, a_sKey);
    const xml::Found found = LocateNode(levels.names(), m_oDOM->Root());
    // An element with elements inside is a section, not a setting: it has no value to read.
    if (!found || found.HasChildElements()) return std::nullopt;
    return found.Text();
  } catch (...) {
    // Reads never fail for the caller: any failure gives the empty text.
    return std::string();
  }
}

void cVantry::SaveSetting(const std::string& a_sAppName, const std::string& a_sSection,
                          const std::string& a_sKey, const std::string& a_sValue) {
  try {
    Commit("SaveSetting", {false, a_sAppName, a_sSection, a_sKey, a_sValue, false}, false);
  } catch (...) {
    // Writes never fail for the caller; what a failed save could not write stays in memory.
  }
}

void cVantry::SetSetting(const std::string& a_sAppName, const std::string& a_sSection,
                         const std::string& a_sKey, const std::string& a_sValue) {
  try {
    Commit("SetSetting", {false, a_sAppName, a_sSection, a_sKey, a_sValue, false}, true);
  } catch (...) {
    RaiseAs("SetSetting");
  }
}

void cVantry::RequireKeyName(const std::string& a_sKey) {
  // A setting is always a key element: with no key named, a read would return the text of all
  // the settings below the section (or application, or root) and a write would replace them.
  if (!settings_path::NamesAnElement(a_sKey)) {
    runtime::Raise(runtime::kInvalidProcedureCall, {.description = "The key name is blank"});
  }
}

namespace {

struct NamedLevel {
  const char* what;
  const std::string& name;
};

std::array<NamedLevel, 3> Named(const std::string& app, const std::string& section,
                                const std::string& key) {
  return {{{"application", app}, {"section", section}, {"key", key}}};
}

}  // namespace

void cVantry::RequireLevels(const std::string& a_sAppName, const std::string& a_sSection,
                            const std::string& a_sKey) {
  // Skipped like a blank name, such a name would make the path end at the level above: a read
  // would find a setting of that level and a deletion would remove the whole level.
  for (const auto& [what, name] : Named(a_sAppName, a_sSection, a_sKey)) {
    if (!settings_path::NamesNoLevel(name)) continue;
    runtime::Raise(
        runtime::kInvalidProcedureCall,
        {.description = "The " + std::string(what) + " name " + runtime::QuotedForMessage(name) +
                        " names no level: it holds nothing but slashes and spaces"});
  }
}

void cVantry::RequireValidNames(const std::string& a_sAppName, const std::string& a_sSection,
                                const std::string& a_sKey) {
  RequireLevels(a_sAppName, a_sSection, a_sKey);
  for (const auto& [what, name] : Named(a_sAppName, a_sSection, a_sKey)) {
    const std::string normalised = settings_path::NormalisedName(name);
    const std::string_view invalid = settings_path::InvalidLevel(normalised);
    if (invalid.empty()) continue;
    // A name of one level is shown once; of several, with the part that cannot be an element.
    const std::string part = invalid.size() == normalised.size()
                                 ? std::string()
                                 : ": its level " + runtime::QuotedForMessage(invalid);
    const std::string why =
        invalid.size() > xml::kMaxNameLength
            ? " is longer than an element name may be (" + std::to_string(xml::kMaxNameLength) +
                  " bytes at most)"
            : " is not an XML name without a colon (" + xml::NcNameFault(invalid) + ")";
    runtime::Raise(
        runtime::kInvalidProcedureCall,
        {.description = "The " + std::string(what) + " name " + runtime::QuotedForMessage(name) +
                        (part.empty() ? why : " cannot be an element name" + part + why)});
  }
}

cVantry::Undo cVantry::ApplySet(const Change& change) {
  RequireKeyName(change.key);
  RequireValidNames(change.app, change.section, change.key);
  const settings_path::Levels levels(change.app, change.section, change.key);
  Undo undo;
  if (const xml::Found located = LocateNode(levels.names(), m_oDOM->Root())) {
    xml::Node key(located);
    if (key.HasChildElements()) {
      runtime::Raise(runtime::kInvalidProcedureCall,
                     {.description = "The key " + runtime::QuotedForMessage(change.key) +
                                     " names a section, not a setting: it holds other elements, "
                                     "which a value would replace"});
    }
    undo.old_text = key.Text();
    key.SetText(change.value);  // checks the value before changing anything
    undo.key = std::move(key);
  } else {
    undo.created = BuildNodePath(levels.names(), change.value);
  }
  return undo;
}

void cVantry::UndoSet(const Undo& undo) {
  if (undo.created) {
    undo.created.Remove();
  } else {
    undo.key.SetText(undo.old_text);
  }
}

xml::Found cVantry::LocateNode(std::span<const std::string_view> levels,
                               const xml::Found& a_oNode) {
  try {
    if (!a_oNode) {
      modErrorHandler::RaiseErrorMsg(modErrorHandler::kMsgInvalidNode, "LocateNode", "", "", ",");
    }
    return a_oNode.SelectFirst(levels);
  } catch (...) {
    runtime::Reraise();
  }
}

xml::Node cVantry::BuildNodePath(std::span<const std::string_view> levels,
                                 const std::string& a_sValue) {
  try {
    if (!m_oDOM) {
      modErrorHandler::RaiseErrorMsg(modErrorHandler::kMsgInvalidDom, "BuildNodePath", "", "", ",");
    }
    xml::Found parent = m_oDOM->Root();
    size_t level = 0;
    // Each level is looked up from the document, so the first match in document order is taken
    // at each level, wherever it lies.
    for (; level < levels.size(); ++level) {
      const xml::Found found = LocateNode(levels.first(level + 1), parent);
      if (!found) break;
      parent = found;
    }
    // Levels under a value would turn it into a section: what it holds would no longer be read.
    if (level > 0 && !parent.HasChildElements() &&
        parent.Text().find_first_not_of(" \t\r\n") != std::string::npos) {
      runtime::Raise(runtime::kInvalidProcedureCall,
                     {.description = runtime::QuotedForMessage(levels[level - 1]) +
                                     " holds a value: no setting can be put inside it"});
    }
    // Once a level is missing, every deeper level is new. They are built apart and the value set
    // before the first of them is attached, so a refused name or value leaves nothing behind.
    if (level == levels.size()) {
      runtime::Raise(runtime::kInvalidProcedureCall,
                     {.description = "Every level of the setting exists: there is none to build"});
    }
    xml::Node first = CreateNode(std::string(levels[level]));
    xml::Node last = first;
    for (++level; level < levels.size(); ++level) {
      xml::Node created = CreateNode(std::string(levels[level]));
      last.AppendChild(created);
      last = std::move(created);
    }
    last.SetText(a_sValue);
    xml::Node(parent).AppendChild(first);
    return first;
  } catch (...) {
    runtime::Reraise();
  }
}

}  // namespace vantry
