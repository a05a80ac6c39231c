// cVantry: an application-settings store kept in one XML file that the caller names. Values are
// text, addressed by application, section and key. Part of store/. An instance owns its document
// from construction to destruction and is used on one thread; instances share nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/xml/document.h"

namespace vantry {

class cVantry {
 public:
  // Creates the instance's document. Raises the document service's error when it cannot be
  // created. The instance starts Closed.
  cVantry();
  ~cVantry();
  cVantry(const cVantry&) = delete;
  cVantry& operator=(const cVantry&) = delete;

  // Binds the instance to the settings file `a_sFilename`: loads it when it exists (a file or a
  // directory), otherwise creates it holding an empty "vantry" root element when `a_bCreate` is
  // true, otherwise raises error 53. A file that is not well-formed raises the parse error's code
  // with Source "XMLFilename" and its reason. Returns true; on any failure the instance is
  // Closed, its file name empty, and the error is raised again to the caller.
  bool OpenXMLFile(const std::string& a_sFilename, bool a_bCreate = true);

  // The value of the key, `a_sDefault` when there is no such key, the empty text on any failure
  // (a Closed instance, a name the document cannot look up, a blank key name). Never raises.
  std::string GetSetting(const std::string& a_sAppName, const std::string& a_sSection,
                         const std::string& a_sKey, const std::string& a_sDefault = {});

  // Stores the value, creating the application, section and key elements as needed, and saves
  // the whole file. Never raises: a failure leaves the file as it was (a change already made in
  // memory stays for the next successful save). A blank key name writes nothing.
  void SaveSetting(const std::string& a_sAppName, const std::string& a_sSection,
                   const std::string& a_sKey, const std::string& a_sValue);

  // The state, for callers that report on it: the open file's name (empty when Closed) and
  // whether the instance is Open.
  const std::string& Filename() const { return m_sFilename; }
  bool IsOpen() const { return m_bFileOpen; }

 private:
  // A new element named `a_sName`, attached nowhere. Raises when there is no document or the
  // name cannot be used.
  xml::Node CreateNode(const std::string& a_sName);

  // The first node, in document order, that `a_sXPath` selects from `a_oNode`; nothing when none.
  // Raises when `a_oNode` is nothing or the path cannot be evaluated.
  xml::Node LocateNode(const std::string& a_sXPath, const xml::Node& a_oNode);

  // The element at the end of the relative path `a_sPath`, found level by level and created from
  // the first missing level on. Raises what the lookups and creations raise.
  xml::Node BuildNodePath(const std::string& a_sPath);

  std::string m_sFilename;
  std::shared_ptr<xml::Document> m_oDOM;
  bool m_bFileOpen = false;
};

}  // namespace vantry
