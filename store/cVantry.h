// cVantry: an application-settings store kept in one XML file that the caller names. Values are
// text, addressed by application, section and key. Part of store/. An instance owns its document
// from construction to destruction and is used on one thread; instances share nothing in memory.
// Instances that share a file, in one process or in many, save under the file's lock, and an
// instance whose file changed since it last loaded or saved it loads it again and applies its
// own changes since then (sets and deletions, in order) before saving: no writer's setting is
// lost, and of two writers of one key the later save wins.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/file_lock.h"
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
  // Closed, its file name empty, and the error is raised again to the caller. A file another
  // process creates meanwhile is loaded, never replaced.
  bool OpenXMLFile(const std::string& a_sFilename, bool a_bCreate = true);

  // The value of the key, `a_sDefault` when there is no such key (an element with elements inside
  // is a section, not a key), the empty text on any failure
  // (a Closed instance, a name the document cannot look up, a blank key name). Never raises.
  std::string GetSetting(const std::string& a_sAppName, const std::string& a_sSection,
                         const std::string& a_sKey, const std::string& a_sDefault = {});

  // GetSetting without its default: nothing where GetSetting gives the default, otherwise what
  // GetSetting gives (the empty text on any failure). Never raises. For callers whose default
  // costs something to make, and is needed only when the key is missing.
  std::optional<std::string> FindSetting(const std::string& a_sAppName,
                                         const std::string& a_sSection, const std::string& a_sKey);

  // Stores the value, creating the application, section and key elements as needed, and saves
  // the whole file. Never raises: a failure leaves the file as it was (a change already made in
  // memory stays for the next successful save, which writes it unless another writer has saved
  // the key since: that newer value stays). A write SetSetting refuses writes nothing; a
  // file that changed and no longer loads is not written.
  void SaveSetting(const std::string& a_sAppName, const std::string& a_sSection,
                   const std::string& a_sKey, const std::string& a_sValue);

  // The members below raise on every failure: a RaisedError with the cause's Number, Source the
  // member's name and a Description naming the cause: a Closed instance (message 20002), a name
  // that is no valid element name (naming it), a value XML cannot carry, a name that addresses a
  // section rather than a key, and every save failure (naming the file, as the document service
  // words it). Names are normalised and split at "/" as GetSetting does; a blank application
  // name is refused where a member needs one.

  // Whether the key exists: the lookup GetSetting makes. An element with elements inside is a
  // section, not a key.
  bool HasSetting(const std::string& a_sAppName, const std::string& a_sSection,
                  const std::string& a_sKey);

  // Removes the key (all three names given), the section (no key) or the whole application (no
  // section either), every element of that path, and saves as SetSetting does when AutoSave is
  // on. True when something was removed (and then saved); false, with nothing written, when
  // nothing was there. A key name that addresses a section is refused. When the save fails, what
  // was removed comes back from the file, unless the file is gone. With AutoSave off the answer
  // is about this instance's copy, and the deletion is recorded either way: the save makes it on
  // the file as it then is, which may hold what another writer added meanwhile.
  bool DeleteSetting(const std::string& a_sAppName, const std::string& a_sSection = {},
                     const std::string& a_sKey = {});

  // The section's settings as (key, value) pairs in document order: each key name once, where
  // it first occurs, with the value GetSetting gives for it. Only the keys GetSetting can reach
  // (lower-case unprefixed names) and only elements without child elements are listed.
  std::vector<std::pair<std::string, std::string>> GetAllSettings(const std::string& a_sAppName,
                                                                  const std::string& a_sSection);

  // The names of the application's sections, and of the file's applications: every element
  // GetSetting can reach at that level, each name once, in document order.
  std::vector<std::string> GetSections(const std::string& a_sAppName);
  std::vector<std::string> GetApplications();

  // SaveSetting that tells the truth: stores the value and, with AutoSave on, saves the file.
  // On any failure it raises, leaves the file as it was and the document as before the call.
  // An element with child elements is never overwritten, and new levels are never added inside
  // an element that holds a value.
  void SetSetting(const std::string& a_sAppName, const std::string& a_sSection,
                  const std::string& a_sKey, const std::string& a_sValue);

  // Whether each change saves the file at once (the default). With it off, SetSetting,
  // SaveSetting and DeleteSetting change the document only, and Save writes them all in one
  // save.
  bool AutoSave() const { return auto_save_; }
  void SetAutoSave(bool a_bAutoSave) { auto_save_ = a_bAutoSave; }

  // Writes the document, with every change made since the last save, to the open file in one
  // atomic save. Raises on failure; the changes then stay for the next save.
  void Save();

  // Drops every change made since the last save: the document becomes the open file as it is
  // now, read again (under the file's lock) from the path it was opened at, whatever the working
  // folder has become since, or a settings document with no settings when the file is gone
  // (nothing is created). Raises, with Source "DiscardChanges", a Closed instance (message
  // 20002) and every failure to read the file, as OpenXMLFile does (a file that no longer loads,
  // a lock held past the wait); the instance is then Closed, as after a failed OpenXMLFile, so
  // that nothing dropped is read or written later.
  void DiscardChanges();

  // The state, for callers that report on it: the open file's name (empty when Closed) and
  // whether the instance is Open.
  const std::string& Filename() const { return m_sFilename; }
  bool IsOpen() const { return m_bFileOpen; }

 private:
  // The document service's object, and the root element of a file this class creates.
  static constexpr std::string_view kDocumentProgId = "MSXML2.DOMDocument";
  static constexpr const char* kRootName = "vantry";

  // One change this instance made to the document since it last loaded or saved the file, by
  // the caller's names: a value set, or a path deleted (the value then unused).
  struct Change {
    bool deletion;
    std::string app, section, key, value;
    // A set kept after its own save failed (SaveSetting) is written by a later save only while
    // the file is as this instance last read it: once another writer has saved the file, the
    // key may have been saved since (a change that ends where it began looks like none), and a
    // value saved after the failed call returned is newer than it. It is then dropped.
    bool kept_after_failure = false;
  };

  // What undoes a set: the key's earlier text, or the first level the set created.
  struct Undo {
    xml::Node key;
    std::string old_text;
    xml::Node created;
  };

  // Loads the file into `document`; raises a parse error as OpenXMLFile does.
  static void LoadFile(xml::Document& document, const std::string& a_sFilename);
  // LoadFile, except that a failed load of a file deleted or replaced while it was read (its
  // stamp before and after differ) raises nothing and answers false: look again.
  static bool LoadUnlessReplaced(xml::Document& document, const std::string& a_sPath);

  // A new document holding the open file as it is now: read again when it was replaced while
  // read, a settings document with an empty root where the file is missing (deleted by
  // another). Raises the load's error when the file does not load. The caller holds its lock.
  std::shared_ptr<xml::Document> ReadCurrentFile() const;

  // A new element named `a_sName`, attached nowhere. Raises when there is no document or the
  // name cannot be used.
  xml::Node CreateNode(const std::string& a_sName);

  // The first node, in document order, that the settings path of `levels` (the element names
  // below the root, settings_path::Levels) selects; nothing when none. The path is evaluated
  // from the document, level by level, and never built as text; the answer is for use at once
  // (xml::Found), before the document changes. Raises when `a_oNode` is nothing or a level is
  // no element name.
  xml::Found LocateNode(std::span<const std::string_view> levels, const xml::Found& a_oNode);

  // Finds the leading levels of `levels` that exist, builds the missing ones holding
  // `a_sValue` at the end, and attaches them; returns the first level built. Raises, having
  // changed nothing, for a refused name or value and when the last existing level holds a value.
  xml::Node BuildNodePath(std::span<const std::string_view> levels, const std::string& a_sValue);

  // Raises, with the component's source, unless the instance is Open (message 20002, naming
  // `a_sSource`), the key names an element, no name is one of slashes and spaces alone
  // (RequireLevels), or every name can be an element name (naming it).
  void RequireOpen(const char* a_sSource) const;
  static void RequireKeyName(const std::string& a_sKey);
  static void RequireLevels(const std::string& a_sAppName, const std::string& a_sSection,
                            const std::string& a_sKey);
  static void RequireValidNames(const std::string& a_sAppName, const std::string& a_sSection,
                                const std::string& a_sKey);

  // Inside a handler: raises the error being handled again with Source `a_sSource`.
  [[noreturn]] static void RaiseAs(const char* a_sSource);

  // Sets the value in the document, without saving; raises, having changed nothing, when a name,
  // the value or the target is refused (see SetSetting).
  Undo ApplySet(const Change& change);
  void UndoSet(const Undo& undo);

  // Removes every element the change's path selects, without saving; true when there was one.
  // Raises, having changed nothing, when a name is refused or a key names a section.
  bool ApplyDelete(const Change& change);

  // Unless the instance is Closed (raising message 20002 from `a_sSource`), applies `change`,
  // records it and, with AutoSave on, saves. A set whose save fails is undone when
  // `undo_failed` is true, and otherwise stays in the document for the next save, which writes
  // it only where no other writer has saved the file since (Change::kept_after_failure).
  // Returns false when the change changed nothing (a deletion of what is not there).
  bool Commit(const char* a_sSource, Change change, bool undo_failed);

  // The child elements of every element the path of the two names selects that a GetSetting
  // with a third name can reach, each name once where it first occurs, in document order.
  std::vector<std::pair<std::string, xml::Node>> ReachableChildren(const std::string& a_sAppName,
                                                                   const std::string& a_sSection);

  // After a failed save: takes the last recorded change back out of the document.
  void Withdraw(const Undo& undo);

  // The open file's lock for a save (fs::FileLock kUpdate): a file missing meanwhile is
  // created under it holding an empty settings document, which is the state another writer (the
  // one that deleted it) left, and removed again unless the save replaces it.
  fs::FileLock LockForSave() const;

  // When the open file changed since this instance last loaded or saved it, Rebuild: the
  // document becomes the file as it is now (an empty root where it is missing: deleted by
  // another) with the recorded changes applied again, in order. Raises, keeping the document as
  // it was, when the file no longer loads or a change no longer applies. The caller holds the
  // file's lock.
  void Refresh();
  void Rebuild();

  // Saves the document to the open file under `lock` (LockForSave, Refresh done) and forgets
  // the recorded changes. Where the path no longer names the locked file (deleted or replaced
  // by a program that takes no lock), locks the file it names now, Rebuilds and saves again,
  // `lock` then holding the new lock; raises path/file access error (75) when that goes on
  // for FileLock::kWaitLimit, and raises what Rebuild and the save raise.
  void SaveDocument(fs::FileLock& lock);
  // Saves the document to `a_sPath` (the open file `a_sFilename`) under `lock`: true once
  // saved, false while the path no longer names the locked file (xml::Document::Save) or, with
  // `read_under_lock`, the document was read from another file (xml::Document::ReadFrom), for
  // the caller to lock the file it names now, read it and try again. Raises path/file access error
  // (75), nothing changed, when that is still so at `give_up`, and raises what the save raises.
  bool SavedUnderLock(const std::string& a_sFilename, const std::string& a_sPath,
                      const fs::FileLock& lock, std::chrono::steady_clock::time_point give_up,
                      bool read_under_lock = true);

  std::string m_sFilename;
  std::string path_;  // m_sFilename made absolute when opened: saves go to the file opened
  std::shared_ptr<xml::Document> m_oDOM;
  bool m_bFileOpen = false;
  bool auto_save_ = true;
  std::vector<Change> changes_;  // in order, since the file was last loaded or saved
};

}  // namespace vantry
