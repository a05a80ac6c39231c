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

bool cVantry::ApplyDelete(const Change& change) {
  if (!settings_path::NamesAnElement(change.app)) {
    runtime::Raise(runtime::kInvalidProcedureCall,
                   {.description = "The application name is blank"});
  }
  RequireValidNames(change.app, change.section, change.key);
  const std::string path = settings_path::SettingsPath(change.app, change.section, change.key);
  const xml::NodeList selected = m_oDOM->DocumentElement().SelectNodes(path);
  std::vector<xml::Node> doomed;
  const bool key = settings_path::NamesAnElement(change.key);
  for (size_t i = 0; i < selected.size(); ++i) {
    xml::Node node = selected.at(i);
    if (key && node.HasChildElements()) {
      runtime::Raise(runtime::kInvalidProcedureCall,
                     {.description = "The key " + runtime::QuotedForMessage(change.key) +
                                     " names a section, not a setting: it holds other elements"});
    }
    doomed.push_back(std::move(node));
  }
  for (const xml::Node& node : doomed) node.Remove();
  return !doomed.empty();
}

bool cVantry::Commit(const char* a_sSource, Change change, bool undo_failed) {
  RequireOpen(a_sSource);
  fs::FileLock lock;
  // A lock another process keeps fails the save, not the change: it stays as after any failed
  // save, for a later save to write.
  std::exception_ptr busy;
  if (auto_save_) {
    try {
      lock = LockForSave();
    } catch (...) {
      busy = std::current_exception();
    }
    if (!busy) Refresh();
  }
  Undo undo;
  bool changed = true;
  if (change.deletion) {
    changed = ApplyDelete(change);
    // Without AutoSave the file may hold by the save what this copy lacks: the deletion is
    // recorded all the same, and made again on the file as it then is.
    if (!changed && auto_save_) return false;
  } else {
    undo = ApplySet(change);
  }
  changes_.push_back(std::move(change));
  if (!auto_save_) return changed;
  try {
    if (busy) std::rethrow_exception(busy);
    SaveDocument(lock);
  } catch (...) {
    if (undo_failed) {
      Withdraw(undo);
    } else if (!changes_.back().deletion) {
      changes_.back().kept_after_failure = true;
    }
    runtime::Reraise();
  }
  return true;
}

void cVantry::Withdraw(const Undo& undo) {
  Change change = std::move(changes_.back());
  changes_.pop_back();
  if (!change.deletion) {
    UndoSet(undo);
    return;
  }
  // What a deletion removed comes back from the file, which the failed save left as it was.
  try {
    Rebuild();
  } catch (...) {
    changes_.push_back(std::move(change));  // the file no longer loads: the removal stays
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
                             const fs::FileLock& lock,
                             std::chrono::steady_clock::time_point give_up, bool read_under_lock) {
  // What was read by name under the lock may have come from another file that had the name for
  // a moment: it is read again from the locked file rather than written into it.
  if ((!read_under_lock || m_oDOM->ReadFrom(lock)) && m_oDOM->Save(a_sPath, lock)) {
    return true;
  }
  if (std::chrono::steady_clock::now() < give_up) return false;
  runtime::Raise(
      runtime::kPathFileAccessError,
      {.description = std::string(runtime::StandardErrorText(runtime::kPathFileAccessError)) +
                      ": '" + a_sFilename +
                      "' was deleted or replaced by another program under the lock of every "
                      "save for " +
                      std::to_string(fs::FileLock::kWaitLimit.count()) +
                      " s; nothing was changed"});
}

void cVantry::SaveDocument(fs::FileLock& lock) {
  // A file deleted or replaced under the lock by a program that takes no lock is never written
  // over: another writer may have locked and saved the file in its place. That file is locked in
  // turn, read again with this instance's changes applied, and saved, within the lock's bound.
  const auto give_up = std::chrono::steady_clock::now() + fs::FileLock::kWaitLimit;
  while (!SavedUnderLock(m_sFilename, path_, lock, give_up)) {
    // Let go of the old file first: it may be the very file the name holds again (a save that
    // found another file in its place puts it back), whose lock this process would otherwise
    // wait for against itself while another writer waits for it.
    lock = fs::FileLock();
    lock = LockForSave();
    Rebuild();
  }
  changes_.clear();
}

}  // namespace vantry
