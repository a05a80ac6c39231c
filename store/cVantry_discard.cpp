// cVantry's dropping of the changes it has not saved: the open file read again from the path it
// was opened at.
#include "platform/fs/file_lock.h"
#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"

namespace vantry {

void cVantry::DiscardChanges() {
  try {
    RequireOpen("DiscardChanges");
    changes_.clear();
    // path_, not m_sFilename: a relative name may name another folder's file by now.
    std::shared_ptr<xml::Document> fresh;
    {
      const fs::FileLock lock = fs::FileLock::Acquire(path_, fs::FileLock::Purpose::kRead);
      fresh = ReadCurrentFile();
    }
    m_oDOM = std::move(fresh);
  } catch (...) {
    m_sFilename.clear();
    path_.clear();
    m_bFileOpen = false;
    RaiseAs("DiscardChanges");
  }
}

}  // namespace vantry
