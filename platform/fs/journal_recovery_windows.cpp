// Putting a settings file back from the Linux build's rollback journal, over Win32 files.
#include "platform/fs/journal_recovery_windows.h"

#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/fs/errors.h"
#include "platform/fs/host_windows.h"
#include "platform/fs/journal_format.h"
#include "platform/fs/save_names.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "platform/runtime/win32_errors.h"
#include "platform/runtime/win32_path.h"

namespace vantry::fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::string_view kTorn =
    "; an in-place save of it was interrupted, and until it is put back from its journal it may "
    "be partly written";

// The path of the journal of the file open as `file` (named `path`): beside the file itself,
// links followed, where the Linux build keeps it; beside `path` where the system cannot say.
std::string JournalOf(const std::string& path, HANDLE file) {
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final.size()) {
    final.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  const std::string named =
      length == 0 || length >= final.size()
          ? path.substr(0, path.find('\0'))
          : runtime::Utf16ToUtf8(std::u16string(final.data(), final.data() + length));
  const std::size_t name = NameStart(named);
  return named.substr(0, name) + JournalName(std::string_view(named).substr(name));
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw runtime::RaisedError(
      runtime::kPathFileAccessError, std::string(kErrorSource),
      std::string(runtime::StandardErrorText(runtime::kPathFileAccessError)) + ": '" +
          path.substr(0, path.find('\0')) + "' " + why + std::string(kTorn));
}

// The owner of the file open as `file`, in a buffer the caller frees with LocalFree.
struct Owner {
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~Owner() { ::LocalFree(descriptor); }
};

bool ReadOwner(HANDLE file, Owner* owner) {
  return ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner->sid, nullptr,
                           nullptr, nullptr, &owner->descriptor) == ERROR_SUCCESS;
}

bool IsThisUser(PSID sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool same = size != 0 &&
                    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                    ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
  ::CloseHandle(token);
  return same;
}

// Whether the journal open as `journal` was written by the owner of `file` or by this user:
// only such a journal is applied, so no one can have bytes written into a file they could not
// write by planting a journal beside it. Wine gives every file of another Unix user the one
// anonymous owner, which tells no two of them apart: such a journal is never taken for the
// file owner's.
bool WrittenByAWriter(HANDLE journal, HANDLE file) {
  Owner journal_owner, file_owner;
  return ReadOwner(journal, &journal_owner) && ReadOwner(file, &file_owner) &&
         (IsThisUser(journal_owner.sid) || (::EqualSid(journal_owner.sid, file_owner.sid) &&
                                            !::IsWellKnownSid(journal_owner.sid, WinAnonymousSid)));
}

// Reads `file` from where it stands into `bytes`, until its end or `bytes` holds `limit` bytes.
bool ReadWhole(HANDLE file, std::string* bytes, std::size_t limit = SIZE_MAX) {
  char piece[65536];
  while (bytes->size() < limit) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(sizeof piece, limit - bytes->size()));
    if (!::ReadFile(file, piece, want, &got, nullptr)) return false;
    if (got == 0) return true;
    bytes->append(piece, got);
  }
  return true;
}

// Writes `bytes` over the whole of `file`, cuts it to their length and flushes it.
bool Overwrite(HANDLE file, std::string_view bytes) {
  if (!::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return ::SetEndOfFile(file) && ::FlushFileBuffers(file);
}

// Closes a handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

// Flushes the folder of `path`, so a name made in it is durable (under Wine an fsync of it).
bool FlushFolder(const std::string& path) {
  const std::string named = path.substr(0, path.find('\0'));
  const std::size_t name = NameStart(named);
  const std::string folder = name == 0 ? "." : named.substr(0, name);
  const HANDLE handle =
      ::CreateFileW(runtime::SystemPath(folder).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool flushed = ::FlushFileBuffers(handle) != 0;
  ::CloseHandle(handle);
  return flushed;
}

// Makes the journal `journal` (open as `handle`) inapplicable: removed, or where the folder keeps
// its names (an append-only folder), cut to nothing and flushed.
void Discard(const std::wstring& journal, HANDLE handle, const std::string& path) {
  ::CloseHandle(handle);
  if (::DeleteFileW(journal.c_str())) return;
  const HANDLE open = OpenRegularFile(journal, GENERIC_WRITE, false);
  const bool cleared = open != INVALID_HANDLE_VALUE && Overwrite(open, {});
  const DWORD error = ::GetLastError();
  if (open != INVALID_HANDLE_VALUE) ::CloseHandle(open);
  if (!cleared) {
    runtime::RaiseWin32(error, "cannot clear the journal of", path, kErrorSource);
  }
}

// Whether the journal's name `journal` holds the settled record (journal_format.h) of the file
// of inode `inode`. Raises nothing.
bool HoldsSettled(const std::wstring& journal, std::uint64_t inode) {
  const HANDLE handle = OpenRegularFile(journal, GENERIC_READ, false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::string bytes;
  const bool read = ReadWhole(handle, &bytes, kJournalHeaderSize + kSettledSize + 1);
  ::CloseHandle(handle);
  const std::optional<JournalContent> content =
      read ? DecodeJournal(bytes) : std::optional<JournalContent>();
  return content && SettledInode(*content) == inode;
}

// Ends the journal `journal` (open as `handle`, for writing where `settled`): where `settled`,
// the journal is cut to the settled record of the file of inode `inode` (so a Linux opener that
// finds the mark of a save this or an earlier opener settled knows the file whole), or else, or
// where that fails, discarded.
void EndJournal(const std::wstring& journal, HANDLE handle, bool settled, std::uint64_t inode,
                const std::string& path) {
  if (settled && Overwrite(handle, EncodeSettled(inode))) {
    ::CloseHandle(handle);
    return;
  }
  Discard(journal, handle, path);
}

// Writes the journal `journal` of `path` holding `bytes`, created with `security` (or an older
// one cut and reused), flushed with its folder; the handle of the journal, left open. Raises
// naming `path`, saying nothing was written; a journal it began is then discarded.
HANDLE WriteJournal(const std::wstring& journal, std::string_view bytes, const std::string& path,
                    SECURITY_ATTRIBUTES* security) {
  HANDLE handle = ::CreateFileW(journal.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, security,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) {
    // Reused only when it is one of ours (empty, or with the journal mark): anything else at the
    // journal's name is another program's, left as it is.
    // A folder, link, pipe or device there is no journal, and is never opened to be read.
    handle = OpenRegularFile(journal, GENERIC_READ | GENERIC_WRITE, false);
    std::string start;
    const bool other = handle == INVALID_HANDLE_VALUE
                           ? ::GetLastError() == ERROR_BAD_FILE_TYPE
                           : !ReadWhole(handle, &start, kJournalMark.size()) ||
                                 (!start.empty() && !start.starts_with(kJournalMark));
    if (other) {
      if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
      runtime::RaiseWin32(ERROR_FILE_EXISTS,
                          "cannot write in place (a file that is no journal of ours is in the way "
                          "of the journal it needs, and is left as it is; nothing was written)",
                          path, kErrorSource);
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    runtime::RaiseWin32(::GetLastError(), "cannot make the journal of", path, kErrorSource);
  }
  if (!Overwrite(handle, bytes) || !FlushFolder(path)) {
    const DWORD error = ::GetLastError();
    try {
      Discard(journal, handle, path);
    } catch (const runtime::RaisedError&) {
      // Not whole, so never applied.
    }
    runtime::RaiseWin32(error, "cannot write the journal of", path, kErrorSource);
  }
  return handle;
}

}  // namespace

bool HasJournal(const std::string& path, HANDLE file) {
  const std::wstring journal = runtime::SystemPath(JournalOf(path, file));
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(journal.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0)) {
    return false;
  }
  // A settled record is no interrupted save: only one of its size is read to tell.
  if (data.nFileSizeHigh != 0 || data.nFileSizeLow != kJournalHeaderSize + kSettledSize) {
    return true;
  }
  const std::optional<FileStamp> stamp = StampOfHandle(file);
  return !stamp || !HoldsSettled(journal, stamp->file);
}

void SettleJournal(const std::string& path, HANDLE file) {
  const std::wstring journal = runtime::SystemPath(JournalOf(path, file));
  // A folder, link, pipe or device there is no journal: left as it is, never opened to be read.
  const HANDLE handle = OpenRegularFile(journal, GENERIC_READ | READ_CONTROL, false);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Settled by another holder meanwhile, or no journal.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_BAD_FILE_TYPE) return;
    Refuse(path, "cannot be read: its journal cannot be read (Windows error " +
                     std::to_string(error) + ")");
  }
  // Its mark and size are judged before its body is read: anything that is not one of our
  // journals is never applied or removed, and one longer than any file is torn, unread.
  std::string bytes;
  LARGE_INTEGER size{};
  const bool read =
      ::GetFileSizeEx(handle, &size) && ReadWhole(handle, &bytes, kJournalMark.size()) &&
      (!bytes.starts_with(kJournalMark) ||
       static_cast<std::uint64_t>(size.QuadPart) > kMaxFileBytes + kJournalHeaderSize ||
       ReadWhole(handle, &bytes));
  if (!read) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    Refuse(path, "cannot be read: its journal cannot be read (Windows error " +
                     std::to_string(error) + ")");
  }
  if (!bytes.starts_with(kJournalMark)) {
    ::CloseHandle(handle);  // another program's file, left as it is
    return;
  }
  const std::optional<JournalContent> content = DecodeJournal(bytes);
  if (content && SettledInode(*content)) {
    ::CloseHandle(handle);  // a settled record, kept for the Linux build's openers
    return;
  }
  if (!content) {
    // Torn before the file was touched (a journal is flushed before the file is written): the
    // file is whole, and the journal never applied.
    Discard(journal, handle, path);
    return;
  }
  // Only under Wine is a file index the inode the journal's header names.
  if (!UnderWine()) {
    ::CloseHandle(handle);
    Refuse(path,
           "is not read: a journal of the Linux build lies beside it, and Windows cannot tell "
           "whether it is this file's; open the file with the Linux build to put it back");
  }
  const std::optional<FileStamp> stamp = StampOfHandle(file);
  if (!stamp) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    runtime::RaiseWin32(error, "cannot identify", path, kErrorSource);
  }
  if (stamp->file != content->inode) {
    Discard(journal, handle, path);  // of a file that has been replaced since
    return;
  }
  if (!WrittenByAWriter(handle, file)) {
    ::CloseHandle(handle);
    Refuse(path,
           "is not read: the journal beside it was written by another user, which Windows cannot "
           "tell from one who may not write the file; open the file with the Linux build to put "
           "it back");
  }
  if (!Overwrite(file, content->old_bytes)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    runtime::RaiseWin32(error, "cannot put back", path, kErrorSource);
  }
  // A Linux save's journal may be named by a mark on the file, which this build cannot clear:
  // its record stays in its place.
  ::CloseHandle(handle);
  const bool linux_save = content->device != kUnknownDevice;
  const HANDLE writable =
      linux_save ? OpenRegularFile(journal, GENERIC_WRITE, false) : INVALID_HANDLE_VALUE;
  EndJournal(journal, writable, linux_save && writable != INVALID_HANDLE_VALUE, stamp->file, path);
}

void RaiseUnsettledJournal(const std::string& path) {
  Refuse(path, "is not read: this process may not write it, so cannot put it back");
}

InPlace WriteInPlace(const std::string& path, std::string_view bytes, const FileLock& lock,
                     SECURITY_ATTRIBUTES* journal_security) {
  const HANDLE file =
      ::CreateFileW(runtime::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return InPlace::kMissing;
    runtime::RaiseWin32(error, "cannot write", path, kErrorSource);
  }
  const Handle closer(file);
  const std::optional<FileStamp> stamp = StampOfHandle(file);
  if (!stamp) runtime::RaiseWin32(::GetLastError(), "cannot identify", path, kErrorSource);
  if (lock.held() && !lock.Holds(*stamp)) return InPlace::kNotTheLockedFile;
  std::string old_bytes;
  if (!ReadWhole(file, &old_bytes)) {
    runtime::RaiseWin32(::GetLastError(), "cannot read", path, kErrorSource);
  }
  const std::wstring journal = runtime::SystemPath(JournalOf(path, file));
  const bool settled = HoldsSettled(journal, stamp->file);
  const HANDLE kept = WriteJournal(journal, EncodeJournal(kUnknownDevice, stamp->file, old_bytes),
                                   path, journal_security);
  if (Overwrite(file, bytes)) {
    EndJournal(journal, kept, settled, stamp->file, path);
    return InPlace::kWritten;
  }
  const DWORD error = ::GetLastError();
  // The journal holds the old bytes whatever happens here: they go back now, so a failed save
  // never takes effect, later or at all.
  const bool restored = Overwrite(file, old_bytes);
  try {
    if (!restored) ::CloseHandle(kept);
    if (restored) EndJournal(journal, kept, settled, stamp->file, path);
    runtime::RaiseWin32(error, "cannot write", path, kErrorSource);
  } catch (runtime::RaisedError& raised) {
    raised.Description += restored ? "; nothing was written (the file is as it was)"
                                   : "; the file may be partly written until its next open, "
                                     "which puts it back from the journal beside it";
    throw;
  }
}

}  // namespace vantry::fs
