// cVantry's dropping of the changes it has not saved: the open file read again from the path it
// was opened at.
#include "platform/runtime/raised_error.h"
#include "platform/xml/file_lock.h"
#include "store/cVantry.h"

namespace vantry {

void cVantry::DiscardChanges() {
  try {
    RequireOpen("DiscardChanges");
    m_oChanges.clear();
    // m_sPath, not m_sFilename: a relative name may name another folder's file by now.
    std::shared_ptr<xml::Document> fresh;
    {
      const xml::FileLock lock = xml::FileLock::Acquire(m_sPath, xml::FileLock::Purpose::kRead);
      fresh = ReadCurrentFile();
    }
    m_oDOM = std::move(fresh);
  } catch (...) {
    m_sFilename.clear();
    m_sPath.clear();
    m_bFileOpen = false;
    RaiseAs("DiscardChanges");
  }
}

}  // namespace vantry
