// cVantry's life cycle and binding to a settings file.
#include "store/cVantry.h"

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "support/modAPIPathFuncs.h"
#include "support/modErrorHandler.h"

namespace vantry {
namespace {

constexpr std::string_view kDocumentProgId = "MSXML2.DOMDocument";
constexpr const char* kRootName = "vantry";

}  // namespace

cVantry::cVantry() : m_oDOM(xml::CreateDocument(kDocumentProgId)) {}

cVantry::~cVantry() = default;

bool cVantry::OpenXMLFile(const std::string& a_sFilename, bool a_bCreate) {
  try {
    if (!m_oDOM) m_oDOM = xml::CreateDocument(kDocumentProgId);

    if (modAPIPathFuncs::FileExists(a_sFilename)) {
      m_oDOM->SetAsync(false);
      if (!m_oDOM->Load(a_sFilename)) {
        const xml::ParseError& error = m_oDOM->parse_error();
        // A failed load that names no error is taken as a load of whatever could be read.
        if (error.error_code != 0) {
          throw runtime::RaisedError(error.error_code, "XMLFilename", error.reason);
        }
      }
    } else if (a_bCreate) {
      // Only the root element is replaced: what an earlier file had around it stays.
      m_oDOM->SetDocumentElement(CreateNode(kRootName));
      m_oDOM->Save(a_sFilename);
    } else {
      // With the platform's own texts, whatever error the caller may be handling.
      runtime::RaiseStandardError(runtime::kFileNotFound);
    }

    m_sFilename = a_sFilename;
    m_oDOM->SetPreserveWhiteSpace(true);
    m_bFileOpen = true;
    return true;
  } catch (...) {
    m_sFilename.clear();
    m_bFileOpen = false;
    runtime::Reraise();
  }
}

xml::Node cVantry::CreateNode(const std::string& a_sName) {
  try {
    if (!m_oDOM) {
      modErrorHandler::RaiseErrorMsg(modErrorHandler::kMsgInvalidDom, "BuildNodePath", "", "", ",");
    }
    return m_oDOM->CreateElement(a_sName);
  } catch (...) {
    runtime::Reraise();
  }
}

}  // namespace vantry
