// cVantry's changes as a whole: deletions, the record of changes not yet saved, and saving them.
#include <chrono>
#include <exception>
#include <string>

#include "platform/fs/file_lock.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "store/cVantry.h"
#include "store/settings_path.h"
#include "support/modErrorHandler.h"

namespace vantry {

bool cVantry::DeleteSetting(const std::string& a_sAppName, const std::string& a_sSection,
                            const std::string& a_sKey) {
  try {
    return Commit("DeleteSetting", {true, a_sAppName, a_sSection, a_sKey, {}, false}, true);
  } catch (...) {
    RaiseAs("DeleteSetting");
  }
}

void cVantry::RequireOpen(const char* a_sSource) const {
  if (!m_bFileOpen) {
    modErrorHandler::RaiseErrorMsg(modErrorHandler::kMsgNotOpen, a_sSource, "", "", ",");
  }
}

void cVantry::RaiseAs(const char* a_sSource) {
  const std::optional<runtime::RaisedError> error = runtime::CurrentError();
  runtime::Raise(error->Number, {.source = a_sSource});
}

bool cVantry::ApplyDelete(const Change& a_oChange) {
  if (!settings_path::NamesAnElement(a_oChange.app)) {
    runtime::Raise(runtime::kInvalidProcedureCall,
                   {.description = "The application name is blank"});
  }
  RequireValidNames(a_oChange.app, a_oChange.section, a_oChange.key);
  const std::string path =
      settings_path::SettingsPath(a_oChange.app, a_oChange.section, a_oChange.key);
  const xml::NodeList selected = m_oDOM->DocumentElement().SelectNodes(path);
  std::vector<xml::Node> doomed;
  const bool key = settings_path::NamesAnElement(a_oChange.key);
  for (size_t i = 0; i < selected.size(); ++i) {
    xml::Node node = selected.at(i);
    if (key && node.HasChildElements()) {
      runtime::Raise(runtime::kInvalidProcedureCall,
                     {.description = "The key " + runtime::QuotedForMessage(a_oChange.key) +
                                     " names a section, not a setting: it holds other elements"});
    }
    doomed.push_back(std::move(node));
  }
  for (const xml::Node& node : doomed) node.Remove();
  return !doomed.empty();
}

bool cVantry::Commit(const char* a_sSource, Change a_oChange, bool a_bUndoFailed) {
  RequireOpen(a_sSource);
  fs::FileLock lock;
  // A lock another process keeps fails the save, not the change: it stays as after any failed
  // save, for a later save to write.
  std::exception_ptr busy;
  if (m_bAutoSave) {
    try {
      lock = LockForSave();
    } catch (...) {
      busy = std::current_exception();
    }
    if (!busy) Refresh();
  }
  Undo undo;
  bool changed = true;
  if (a_oChange.deletion) {
    changed = ApplyDelete(a_oChange);
    // Without AutoSave the file may hold by the save what this copy lacks: the deletion is
    // recorded all the same, and made again on the file as it then is.
    if (!changed && m_bAutoSave) return false;
  } else {
    undo = ApplySet(a_oChange);
  }
  m_oChanges.push_back(std::move(a_oChange));
  if (!m_bAutoSave) return changed;
  try {
    if (busy) std::rethrow_exception(busy);
    SaveDocument(lock);
  } catch (...) {
    if (a_bUndoFailed) {
      Withdraw(undo);
    } else if (!m_oChanges.back().deletion) {
      m_oChanges.back().kept_after_failure = true;
    }
    runtime::Reraise();
  }
  return true;
}

void cVantry::Withdraw(const Undo& a_oUndo) {
  Change change = std::move(m_oChanges.back());
  m_oChanges.pop_back();
  if (!change.deletion) {
    UndoSet(a_oUndo);
    return;
  }
  // What a deletion removed comes back from the file, which the failed save left as it was.
  try {
    Rebuild();
  } catch (...) {
    m_oChanges.push_back(std::move(change));  // the file no longer loads: the removal stays
  }
}

void cVantry::Save() {
  try {
    RequireOpen("Save");
    fs::FileLock lock = LockForSave();
    Refresh();
    SaveDocument(lock);
  } catch (...) {
    RaiseAs("Save");
  }
}

bool cVantry::SavedUnderLock(const std::string& a_sFilename, const std::string& a_sPath,
                             const fs::FileLock& a_oLock,
                             std::chrono::steady_clock::time_point a_tGiveUp,
                             bool a_bReadUnderLock) {
  // What was read by name under the lock may have come from another file that had the name for
  // a moment: it is read again from the locked file rather than written into it.
  if ((!a_bReadUnderLock || m_oDOM->ReadFrom(a_oLock)) && m_oDOM->Save(a_sPath, a_oLock)) {
    return true;
  }
  if (std::chrono::steady_clock::now() < a_tGiveUp) return false;
  runtime::Raise(
      runtime::kPathFileAccessError,
      {.description = std::string(runtime::StandardErrorText(runtime::kPathFileAccessError)) +
                      ": '" + a_sFilename +
                      "' was deleted or replaced by another program under the lock of every "
                      "save for " +
                      std::to_string(fs::FileLock::kWaitLimit.count()) +
                      " s; nothing was changed"});
}

void cVantry::SaveDocument(fs::FileLock& a_oLock) {
  // A file deleted or replaced under the lock by a program that takes no lock is never written
  // over: another writer may have locked and saved the file in its place. That file is locked in
  // turn, read again with this instance's changes applied, and saved, within the lock's bound.
  const auto give_up = std::chrono::steady_clock::now() + fs::FileLock::kWaitLimit;
  while (!SavedUnderLock(m_sFilename, m_sPath, a_oLock, give_up)) {
    // Let go of the old file first: it may be the very file the name holds again (a save that
    // found another file in its place puts it back), whose lock this process would otherwise
    // wait for against itself while another writer waits for it.
    a_oLock = fs::FileLock();
    a_oLock = LockForSave();
    Rebuild();
  }
  m_oChanges.clear();
}

}  // namespace vantry
