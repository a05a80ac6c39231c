// cVantry's life cycle and binding to a settings file.
#include "store/cVantry.h"

#include <chrono>
#include <optional>

#include "platform/fs/file_lock.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "support/modAPIPathFuncs.h"
#include "support/modErrorHandler.h"

namespace vantry {
namespace {

// How often a file replaced or deleted while it is read is read again before its error stands.
constexpr int kLoadAttempts = 3;
// What a created file holds from the moment it has its name, before its first save replaces it:
// a crash in between leaves a whole settings file with no settings, never an empty one.
constexpr const char* kFirstContent = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vantry/>\n";

// Raises `number` with its standard text and `problem`, whatever error the caller may be handling.
[[noreturn]] void RaiseBadName(std::int32_t number, const std::string& problem) {
  throw runtime::RaisedError(number, std::string(runtime::kDefaultSource),
                             std::string(runtime::StandardErrorText(number)) + ": " + problem);
}

}  // namespace

void cVantry::LoadFile(xml::Document& document, const std::string& a_sFilename) {
  document.SetAsync(false);
  if (!document.Load(a_sFilename)) {
    const xml::ParseError& error = document.parse_error();
    // A failed load that names no error is taken as a load of whatever could be read.
    if (error.error_code != 0) {
      throw runtime::RaisedError(error.error_code, "XMLFilename", error.reason);
    }
  }
}

fs::FileLock cVantry::LockForSave() const {
  return fs::FileLock::Acquire(path_, fs::FileLock::Purpose::kUpdate, kFirstContent);
}

void cVantry::Refresh() {
  if (m_oDOM->ChangedOnDisk(path_)) Rebuild();
}

bool cVantry::LoadUnlessReplaced(xml::Document& document, const std::string& a_sPath) {
  const std::optional<fs::FileStamp> before = fs::StampOf(a_sPath);
  try {
    LoadFile(document, a_sPath);
    return true;
  } catch (...) {
    const std::optional<fs::FileStamp> after = fs::StampOf(a_sPath);
    if (before && after && *before == *after) runtime::Reraise();
    return false;
  }
}

std::shared_ptr<xml::Document> cVantry::ReadCurrentFile() const {
  std::shared_ptr<xml::Document> fresh = xml::CreateDocument(kDocumentProgId);
  // A file deleted (by a tool that takes no lock) is that tool's change: an empty root. One
  // replaced while it was read is read again; one that stays as it is and does not load raises.
  for (int attempt = 0; !LoadUnlessReplaced(*fresh, path_); ++attempt) {
    if (!modAPIPathFuncs::FileExists(path_)) {
      fresh = xml::CreateDocument(kDocumentProgId);
      fresh->SetDocumentElement(fresh->CreateElement(kRootName));
      break;
    }
    if (attempt == kLoadAttempts) LoadFile(*fresh, path_);
  }
  fresh->SetPreserveWhiteSpace(true);
  return fresh;
}

void cVantry::Rebuild() {
  std::shared_ptr<xml::Document> fresh;
  try {
    // A file that does not load is never written over.
    fresh = ReadCurrentFile();
  } catch (...) {
    const std::optional<runtime::RaisedError> error = runtime::CurrentError();
    runtime::Raise(error->Number,
                   {.description = "'" + m_sFilename +
                                   "' has changed since it was read and no longer loads, so it "
                                   "is not written over: " +
                                   error->Description});
  }
  std::swap(m_oDOM, fresh);
  try {
    for (const Change& change : changes_) {
      if (change.deletion) {
        ApplyDelete(change);
      } else if (!change.kept_after_failure) {
        ApplySet(change);
      }
    }
  } catch (...) {
    std::swap(m_oDOM, fresh);
    runtime::Reraise();
  }
}

cVantry::cVantry() : m_oDOM(xml::CreateDocument(kDocumentProgId)) {}

cVantry::~cVantry() = default;

bool cVantry::OpenXMLFile(const std::string& a_sFilename, bool a_bCreate) {
  try {
    if (!m_oDOM) m_oDOM = xml::CreateDocument(kDocumentProgId);

    changes_.clear();
    // The system would read the name only up to the NUL, and open another file than the one named.
    if (a_sFilename.find('\0') != std::string::npos) {
      RaiseBadName(runtime::kBadFileNameOrNumber, "the file name holds a NUL character");
    }
    if (a_sFilename.empty()) RaiseBadName(runtime::kBadFileNameOrNumber, "the file name is empty");
    // Saves go to the file opened here, whatever the working folder becomes.
    const std::string path = fs::AbsolutePath(a_sFilename);
    if (path.empty()) {
      RaiseBadName(runtime::kPathNotFound,
                   "'" + a_sFilename + "' names no file: the working folder no longer exists");
    }
    // Held until the file is loaded or created, so that no writer is halfway through it and no
    // two processes both create it. What the lock found decides: a file it created (or found
    // empty: a creation an older build did not finish) is written anew, any other is loaded,
    // never replaced, whatever an earlier look at the folder saw.
    // A file deleted or replaced after it was locked (by a tool that takes no lock) is looked
    // at again: created or reported missing as the lock then finds it.
    const auto give_up = std::chrono::steady_clock::now() + fs::FileLock::kWaitLimit;
    for (int loads = 0;;) {
      const fs::FileLock lock = fs::FileLock::Acquire(
          path, a_bCreate ? fs::FileLock::Purpose::kCreate : fs::FileLock::Purpose::kRead,
          kFirstContent);
      if (lock.held() ? !lock.created() : modAPIPathFuncs::FileExists(path)) {
        if (loads == kLoadAttempts) {
          LoadFile(*m_oDOM, path);
        } else if (!LoadUnlessReplaced(*m_oDOM, path)) {
          ++loads;
          continue;
        }
      } else if (a_bCreate) {
        // Only the root element is replaced: what an earlier file had around it stays.
        m_oDOM->SetDocumentElement(CreateNode(kRootName));
        // The created file replaced meanwhile (by a program that takes no lock) is locked and
        // looked at again. What the document holds was not read from the file, and need not be.
        if (!SavedUnderLock(a_sFilename, path, lock, give_up, /*read_under_lock=*/false)) continue;
      } else {
        // With the platform's own texts, whatever error the caller may be handling.
        runtime::RaiseStandardError(runtime::kFileNotFound);
      }
      break;
    }

    m_sFilename = a_sFilename;
    path_ = path;
    m_oDOM->SetPreserveWhiteSpace(true);
    m_bFileOpen = true;
    return true;
  } catch (...) {
    m_sFilename.clear();
    path_.clear();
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
