// Replacing a file's content all at once on Windows (under Wine an existing file is written in
// place through its journal instead, journal_recovery_windows.h): a temporary file in the target's
// folder that only this user may open (and that nobody can open while it is written), flushed,
// given the target's attributes and access list; then the old file is moved aside (AsideName) while
// the save's lock still holds it, the new one moved in, and the old one removed, each with
// MoveFileExW (write-through). A failure at any step puts the old file back and removes the new.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/fs/atomic_file.h"
#include "platform/fs/errors.h"
#include "platform/fs/file_handle.h"
#include "platform/fs/host_windows.h"
#include "platform/fs/journal_recovery_windows.h"
#include "platform/fs/temporary_file_windows.h"
#include "platform/runtime/text.h"
#include "platform/runtime/win32_errors.h"
#include "platform/runtime/win32_path.h"

namespace vantry::fs {
namespace {

constexpr DWORD kIsAFolder = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED, which mingw-w64 lacks

// The attributes a replacement takes over from the file it replaces. Read-only is not among
// them: a read-only target refuses the save.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::wstring Wide(std::string_view text) {
  const std::u16string wide = runtime::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// The security identifier of this process's user as text ("S-1-5-21-..."), or empty.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::wstring text;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  wchar_t* sid = nullptr;
  if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = sid;
    ::LocalFree(sid);
  }
  ::CloseHandle(token);
  return text;
}

// The rights `target`'s access list grants everyone ("" when none or no list), as access
// control entries: what a new file under Wine is given at its creation.
std::wstring EveryonesRights(const std::wstring& target) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ACCESS_MASK rights = 0;
  if (dacl != nullptr &&
      ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!::GetAce(dacl, i, &entry)) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
          ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone)) {
        rights |= allowed->Mask;
      }
    }
    ::FreeSid(everyone);
  }
  ::LocalFree(descriptor);
  std::wstring granted;
  if ((rights & FILE_READ_DATA) != 0) granted += L"FR";
  if ((rights & FILE_WRITE_DATA) != 0) granted += L"FW";
  return granted.empty() ? std::wstring() : L"(A;;" + granted + L";;;WD)";
}

// A security descriptor that grants this user alone the rights a save needs on its new file
// (read, write, rename, change its access), inheriting nothing, and `extra` entries after it.
class OwnerOnly {
 public:
  explicit OwnerOnly(const std::wstring& extra = {}) {
    const std::wstring sid = UserSid();
    if (sid.empty()) return;
    const std::wstring text = L"D:P(A;;FRFWSDWD;;;" + sid + L")" + extra;
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  ~OwnerOnly() { ::LocalFree(descriptor_); }
  // Attributes for CreateFileW; null where the system could not build the descriptor (then no
  // one but this process can open the file while it is written, through its share mode).
  SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Gives the temporary file `name` what the target `target` has that a new file would not: its
// access list (where this process may read it and set it; else the file keeps its own, which
// grants this user alone access; never under Wine, which makes any file given an access list
// 0775: there the file keeps what it was created with) and its hidden, system and archive
// attributes.
void TakeOver(const std::wstring& target, const std::wstring& name, DWORD attributes) {
  if ((attributes & kKeptAttributes) != 0) {
    ::SetFileAttributesW(name.c_str(), attributes & kKeptAttributes);
  }
  if (UnderWine()) return;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    ::SetNamedSecurityInfoW(const_cast<wchar_t*>(name.c_str()), SE_FILE_OBJECT, which, nullptr,
                            nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
  }
}

// The security a save's new file is created with: this user alone, and under Wine (where no
// access list can be set on it later) the rights the target grants everyone besides, so its Unix
// mode grants others what the target's did.
OwnerOnly CreationSecurity(const std::wstring& target, bool replacing) {
  return OwnerOnly(UnderWine() && replacing ? EveryonesRights(target) : std::wstring());
}

// The file a save to `path` replaces: the final target of the links on the way (on Windows a
// symbolic link is a reparse point; Wine shows a Unix one as the file it names; the system's
// final path of the open file is that file's own either way), so a link stays a link and its
// target gets the new content. `path` itself where it names no file or no link.
std::string FinalTarget(const std::string& path) {
  const HANDLE file = ::CreateFileW(runtime::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < final.size()) break;
    final.resize(length + 1);
  }
  ::CloseHandle(file);
  if (length == 0) return path;
  final.resize(length);
  // "\\?\C:\..." and "\\?\UNC\server\..." in the forms the caller's path takes.
  if (final.starts_with(L"\\\\?\\UNC\\")) {
    final.replace(0, 8, L"\\\\");
  } else if (final.starts_with(L"\\\\?\\") && final.size() > 5 && final[5] == L':') {
    final.erase(0, 4);
  }
  const std::wstring given = Wide(AbsolutePath(path));
  if (::CompareStringOrdinal(final.c_str(), static_cast<int>(final.size()), given.c_str(),
                             static_cast<int>(given.size()), TRUE) == CSTR_EQUAL) {
    return path;
  }
  const std::u16string utf16(final.begin(), final.end());
  return runtime::Utf16ToUtf8(utf16);
}

// Moves the file `from` to the free name `to` of the target `path`, replacing nothing, while a
// file is aside. A file named `to` meanwhile is most often a creation that finds the file aside
// and takes itself back at once: looked at again for up to `attempts` ms, then false. Raises
// any other failure, as `what` of `path`.
bool MoveIntoFreeName(const std::wstring& from, const std::wstring& to, const std::string& path,
                      int attempts, std::string_view what) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      runtime::RaiseWin32(error, what, path, kErrorSource);
    }
    if (attempt == attempts) return false;
    ::Sleep(1);
  }
}

// For a save that holds the lock of the file `path` names and finds its aside name taken: waits
// until the save that took it (one that has just put its new file in place) is done, then
// removes what is left under that name, which is older than the file `path` names. False, with
// nothing removed, when what has the name is not this user's own regular file (another user's
// file, a link, a folder).
bool ClearAside(const std::string& path) {
  Aside aside = OpenAside(path);
  if (aside.file.valid()) {
    // Held by the save that set it aside until that save is done.
    const NativeFile file = aside.file.get();
    TryUntilLimit([file] { return LockByte(file, FileLock::kLockOffset, false); }, true);
    aside.file = FileHandle();
    if (!aside.own) return false;
  } else if (::GetFileAttributesW(runtime::SystemPath(Wide(AsideName(path))).c_str()) !=
             INVALID_FILE_ATTRIBUTES) {
    return false;  // a link, a folder or a device, not a save's: never removed
  }
  RemoveName(AsideName(path));
  return true;
}

// Raises, as Windows error `error` of `path`, that what has the aside name (AsideName) is
// another user's file, or no file, which a save leaves as it is.
[[noreturn]] void RaiseAsideTaken(DWORD error, const std::string& path) {
  runtime::RaiseWin32(error,
                      "cannot replace (another user's file, or no file, has the name '" +
                          AsideName(path) + "' that a save sets the old file aside under)",
                      path, kErrorSource);
}

}  // namespace

bool WriteFileAtomically(const std::string& path_text, std::string_view bytes,
                         const FileLock& lock) {
  // Every system call reads the path up to its first NUL; so does every name made from it.
  const std::string path = FinalTarget(path_text.substr(0, path_text.find('\0')));
  const std::wstring named = Wide(path);
  const std::wstring target = runtime::SystemPath(named);
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    runtime::RaiseWin32(kIsAFolder, "cannot write over the folder", path, kErrorSource);
  }
  // The system renames a read-only file as readily as any other: its refusal is ours to make.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    runtime::RaiseWin32(ERROR_ACCESS_DENIED, "cannot write the read-only file", path, kErrorSource);
  }
  // Deleted or replaced since it was locked, by a program that takes no lock: not this save's
  // to create or replace (looked at again after the first move, which this look cannot close).
  const std::optional<FileStamp> found = StampOf(path);
  if (lock.held() && (found ? !lock.Holds(*found) : !lock.created())) return false;
  RemoveStaleTemporaries(path);
  OwnerOnly security = CreationSecurity(target, attributes != INVALID_FILE_ATTRIBUTES);
  if (attributes != INVALID_FILE_ATTRIBUTES && UnderWine()) {
    // Under Wine no new file can be given the old one's Unix owner, group and mode: the file is
    // written in place, through the journal both builds honour, and the rename below runs only
    // for a missing file. What a save that died left under the aside and incoming names is
    // older than the standing file, and goes, as a save by the rename takes both names.
    if (!ClearAside(path)) RaiseAsideTaken(ERROR_ALREADY_EXISTS, path);
    // Only a regular file of that very name: under Wine a Unix link there opens as its target,
    // which a removal by name would take.
    if (HoldsFile(IncomingName(path))) RemoveName(IncomingName(path));
    switch (WriteInPlace(path, bytes, lock, security.attributes())) {
      case InPlace::kWritten:
        return true;
      case InPlace::kNotTheLockedFile:
        return false;
      case InPlace::kMissing:
        if (lock.held() && !lock.created()) return false;  // as for a file deleted above
        attributes = INVALID_FILE_ATTRIBUTES;
        break;
    }
  }
  TemporaryFile temporary = CreateTemporary(path, security.attributes());
  const std::wstring& name = temporary.name();
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
    DWORD done = 0;
    if (!::WriteFile(temporary.handle(), bytes.data() + written, chunk, &done, nullptr)) {
      runtime::RaiseWin32(::GetLastError(), "cannot write", path, kErrorSource);
    }
    written += done;
  }
  // Held open (and locked) until it is renamed, so no stale check takes it for a dead writer's.
  if (!::FlushFileBuffers(temporary.handle())) {
    runtime::RaiseWin32(::GetLastError(), "cannot write", path, kErrorSource);
  }
  bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  const std::wstring aside = runtime::SystemPath(AsideName(path));
  if (replacing) {
    TakeOver(target, name, attributes);
    // The system replaces no file that is open, and this save's lock holds the target open: it
    // is renamed aside (which an open file allows), and openers that meanwhile find the name
    // missing wait on its lock (file_lock.h).
    // The new file waits under the incoming name while the old one is aside: an opener that
    // finds a dead save's file aside puts it back only while the new one was not moved in.
    if (!temporary.MoveTo(runtime::SystemPath(IncomingName(path)))) {
      runtime::RaiseWin32(::GetLastError(), "cannot write", path, kErrorSource);
    }
    for (int attempt = 0;; ++attempt) {
      if (::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) break;
      // Taken by the save before this one, just finishing, or left by one that died.
      const DWORD error = ::GetLastError();
      // Deleted meanwhile (Wine may answer so with another error): a file the lock created is
      // created again, one the lock does not hold is not this save's to create.
      if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (lock.held() && !lock.created()) return false;
        replacing = false;
        break;
      }
      if (attempt == 100) runtime::RaiseWin32(error, "cannot replace", path, kErrorSource);
      // Replaced between the look and the move: moved on the next attempt, then found not the
      // locked one.
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) continue;
      if (!ClearAside(path)) RaiseAsideTaken(error, path);
    }
  }
  if (replacing) {
    // Only the file the lock holds is replaced: one that a program taking no lock put in its
    // place (perhaps locked and saved by another writer since) goes back.
    const std::optional<FileStamp> moved = StampOf(AsideName(path));
    if (lock.held() && !(moved && lock.Holds(*moved))) {
      // An opener that found that file aside and unlocked may have put it back already; a
      // writer that holds it and found the name free has saved its new file there, which
      // stands, and that file stays aside, older, until its writer is done.
      try {
        MoveIntoFreeName(aside, target, path, 20,
                         "cannot put back the file another program put in place of");
      } catch (...) {
        if (StampOf(AsideName(path))) throw;
      }
      return false;
    }
    try {
      if (!MoveIntoFreeName(name, target, path, 1000, "cannot replace")) {
        runtime::RaiseWin32(ERROR_ALREADY_EXISTS, "cannot replace", path, kErrorSource);
      }
    } catch (...) {
      ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
      throw;
    }
    // Renamed once more before its removal: an open file stays named until its last handle
    // closes, and the next save needs the aside name free.
    static LONG counter = 0;
    const std::wstring old =
        runtime::SystemPath(named + L".~vantry-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::InterlockedIncrement(&counter)) + L".old");
    ::DeleteFileW(::MoveFileExW(aside.c_str(), old.c_str(), 0) ? old.c_str() : aside.c_str());
  } else if (!::MoveFileExW(name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    // A new file never replaces one that appeared meanwhile; under a lock that one is another
    // writer's, to be locked and saved over.
    const DWORD error = ::GetLastError();
    if (lock.held() && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) return false;
    runtime::RaiseWin32(error, "cannot write", path, kErrorSource);
  }
  if (!replacing && !UnderWine()) {
    // A new file takes the folder's inherited permissions, not the temporary file's own (under
    // Wine it keeps them: an access list set now would make it 0775).
    ACL empty;
    if (::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) {
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(target.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &empty, nullptr);
    }
  }
  temporary.Keep();
  return true;
}

}  // namespace vantry::fs
