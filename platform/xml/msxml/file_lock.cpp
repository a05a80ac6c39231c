// Windows: settings-file locks as LockFileEx byte-range locks (which Wine maps onto the POSIX
// locks the Linux build takes), stamps from the file's identity (with NTFS's sequence number),
// size and times. Every handle shares deletion, so a save can move aside a file that a lock
// holds open; a file missing while a save moves its new one in is waited for (AsideName).
#include "platform/xml/file_lock.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/runtime/text.h"
#include "platform/runtime/win32_path.h"
#include "platform/xml/lock_wait.h"
#include "platform/xml/msxml/journal_recovery.h"
#include "platform/xml/msxml/replacement.h"

namespace vantry::xml {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Wide(const std::string& path) { return runtime::SystemPath(path); }

std::int64_t Nanoseconds(std::int64_t ticks) { return ticks * 100; }  // ticks of 100 ns

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// Whether this process runs under Wine, whose file index is the Unix inode number: one that a
// new file gets back once the file that had it is removed.
bool UnderWine() {
  static const bool wine = [] {
    const HMODULE system = ::GetModuleHandleW(L"ntdll.dll");
    return system != nullptr && ::GetProcAddress(system, "wine_get_version") != nullptr;
  }();
  return wine;
}

// The generation of the file number `index` of `file`: on NTFS the index is a file reference
// number, whose top 16 bits are the sequence number that changes each time its record is used
// for another file; 0 elsewhere (FAT's index is the place of its entry in the folder), and
// under Wine, which reports NTFS for the Unix file systems it runs on.
std::uint64_t GenerationOf(HANDLE file, std::uint64_t index) {
  wchar_t system[MAX_PATH + 1] = {};
  if (UnderWine() ||
      !::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, system,
                                       MAX_PATH + 1) ||
      std::wstring_view(system) != L"NTFS") {
    return 0;
  }
  return index >> 48;
}

}  // namespace

std::optional<FileStamp> StampOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.generation = GenerationOf(file, stamp.file);
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified_ns = Nanoseconds(Ticks(info.ftLastWriteTime));
  FILE_BASIC_INFO basic;
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    stamp.changed_ns = Nanoseconds(basic.ChangeTime.QuadPart);
  }
  return stamp;
}

namespace {

bool SameFile(const std::optional<FileStamp>& a, const std::optional<FileStamp>& b) {
  // Wine gives volume serial 0 for a handle whose file was renamed after it was opened (a
  // created file's): the file number alone decides then.
  return a && b && a->file == b->file &&
         (a->device == b->device || a->device == 0 || b->device == 0);
}

// Whether `path` still names the file open as `file`.
bool StillNamed(const std::string& path, HANDLE file) {
  return SameFile(StampOf(path), StampOfHandle(file));
}

// One try at the lock byte `offset` of `file`, exclusive or shared.
Locked LockByte(HANDLE file, std::uint64_t offset, bool exclusive) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  if (::LockFileEx(file, flags, 0, 1, 0, &at)) return Locked::kYes;
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? Locked::kBusy : Locked::kNoLocks;
}

void UnlockByte(HANDLE file, std::uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  ::UnlockFileEx(file, 0, 1, 0, &at);
}

// Takes the lock of `file` behind any writer waiting for it (LockInTurn).
Locked LockInOrder(HANDLE file, bool exclusive) {
  return LockInTurn(
      {.take = [file](std::uint64_t offset,
                      bool exclusive_byte) { return LockByte(file, offset, exclusive_byte); },
       .release = [file](std::uint64_t offset) { UnlockByte(file, offset); }},
      exclusive);
}

// Writes all of `content` into `file` and flushes it.
bool WriteWhole(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    if (!::WriteFile(file, content.data(), piece, &written, nullptr)) return false;
    content.remove_prefix(written);
  }
  return ::FlushFileBuffers(file) != 0;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Creates `path` as a new file holding `content`, already locked: made under a name of its own,
// locked, written, then renamed to `path`, which fails rather than replace a file. The handle of
// the locked new file, or INVALID_HANDLE_VALUE with the last error ERROR_ALREADY_EXISTS when
// `path` exists.
HANDLE CreateLocked(const std::string& path, std::string_view content) {
  static LONG counter = 0;
  const std::wstring temporary =
      Wide(FolderOf(path) + "\\.vantry-new." + std::to_string(::GetCurrentProcessId()) + "." +
           std::to_string(::InterlockedIncrement(&counter)));
  const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  DWORD error = ERROR_SUCCESS;
  if (LockByte(file, FileLock::kLockOffset, true) != Locked::kYes || !WriteWhole(file, content)) {
    error = ::GetLastError();
  } else if (!::MoveFileExW(temporary.c_str(), Wide(path).c_str(), 0)) {
    error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS) error = ERROR_ALREADY_EXISTS;
  }
  if (error == ERROR_SUCCESS) return file;
  ::DeleteFileW(temporary.c_str());
  ::CloseHandle(file);
  ::SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE Open(const std::string& path, DWORD access) {
  return ::CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether the security identifier `sid` is this process's user or the owner its new files get
// (on Windows an administrator's files may be owned by the administrators' group).
bool IsOwnSid(PSID sid) {
  HANDLE token = nullptr;
  if (sid == nullptr || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  bool own = false;
  for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
    alignas(SID_AND_ATTRIBUTES) char buffer[SECURITY_MAX_SID_SIZE + sizeof(SID_AND_ATTRIBUTES)];
    DWORD size = 0;
    if (!::GetTokenInformation(token, which, buffer, sizeof buffer, &size)) continue;
    // TOKEN_USER and TOKEN_OWNER both begin with the identifier's address.
    own = own || ::EqualSid(*reinterpret_cast<PSID*>(buffer), sid);
  }
  ::CloseHandle(token);
  return own;
}

// A file under the aside name of `path` (AsideName), open for reading: only a regular file, not
// a link or other reparse point, counts, and whether it is this user's own (its owner, which Wine
// gives as this user for a file of the process's Unix user) decides whether it may be put back
// or removed: another user may plant any file under that name.
struct Aside {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool own = false;
};

Aside OpenAside(const std::string& path) {
  const HANDLE file = ::CreateFileW(Wide(AsideName(path)).c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ::CloseHandle(file);
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool own = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                     nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                   IsOwnSid(owner);
  ::LocalFree(descriptor);
  return {.file = file, .own = own};
}

// Whether the name `path` is taken by a file (not a folder).
bool HoldsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether a save holds the lock of the aside file `file` (one try).
bool Saving(HANDLE file) { return LockByte(file, FileLock::kLockOffset, false) == Locked::kBusy; }

// Removes the file `name`: renamed first, so the name is free at once even while others hold
// the file open (it stays named until its last handle closes).
void Remove(const std::string& name) {
  static LONG counter = 0;
  const std::wstring stale = Wide(name + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                                  std::to_string(::InterlockedIncrement(&counter)) + ".stale");
  ::DeleteFileW(::MoveFileExW(Wide(name).c_str(), stale.c_str(), 0) ? stale.c_str()
                                                                    : Wide(name).c_str());
}

// For the holder of the exclusive lock of the standing file `path`: no save can set it aside
// meanwhile, so this user's aside file that no save holds is stale (its save died after its
// second move) and goes, with any incoming file of a save that died before.
void RemoveStaleAside(const std::string& path) {
  const Aside aside = OpenAside(path);
  if (aside.file != INVALID_HANDLE_VALUE) {
    const bool stale = aside.own && !Saving(aside.file) && StillNamed(AsideName(path), aside.file);
    ::CloseHandle(aside.file);
    if (stale) Remove(AsideName(path));
  }
  if (HoldsFile(IncomingName(path))) Remove(IncomingName(path));
}

// Settles this user's aside file `aside` of `path`, locked shared by this opener (no save holds
// it), while `path` is missing: put back when its save died between its moves (its incoming file
// is still there; it stays for the next holder of the exclusive lock, since a live save may
// have taken that name meanwhile), else removed as stale. Closes `aside`; true when the caller must
// look again.
bool SettleDeadAside(const std::string& path, HANDLE aside) {
  if (StampOf(path) || !StillNamed(AsideName(path), aside)) {
    ::CloseHandle(aside);
    return true;
  }
  if (!HoldsFile(IncomingName(path))) {
    ::CloseHandle(aside);
    Remove(AsideName(path));
    return true;
  }
  const bool back =
      ::MoveFileExW(Wide(AsideName(path)).c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  const DWORD error = back ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(aside);
  return back || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// For an opener that found `path` missing: whether a save is replacing the file, its old file
// moved aside (AsideName), or was until a moment ago. Then waits until that save is done and
// answers true, so the caller looks at `path` again. A file left aside by a save that died is
// settled (SettleDeadAside) when it is this user's; another user's is waited for only while a
// save holds it, never moved.
bool AwaitReplacement(const std::string& path) {
  const Aside aside = OpenAside(path);
  if (aside.file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // The save may have put its new file in place and removed the old one since the caller
    // looked; a file being removed at the end of a save is looked at again.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return StampOf(path).has_value();
    }
    ::Sleep(1);
    return true;
  }
  if (!aside.own) {
    const bool again = Saving(aside.file) || StampOf(path);
    ::CloseHandle(aside.file);
    if (again) ::Sleep(1);
    return again;
  }
  // The save holds the old file's lock, exclusively, until it is done.
  const Locked locked =
      TryUntilLimit([&] { return LockByte(aside.file, FileLock::kLockOffset, false); }, true);
  if (locked != Locked::kYes) {
    ::CloseHandle(aside.file);
    if (locked == Locked::kBusy) RaiseLocked(path);
    return false;
  }
  return SettleDeadAside(path, aside.file);
}

// For a creator that has just named `path`: whether a save has the name missing meanwhile (it
// holds an aside file) or died between its moves, so the creation is taken back and the caller
// looks again; any other aside file is stale, removed under the new file's lock.
bool AsideInTheWay(const std::string& path) {
  const Aside aside = OpenAside(path);
  if (aside.file == INVALID_HANDLE_VALUE) return false;
  const bool in_the_way = Saving(aside.file) || (aside.own && HoldsFile(IncomingName(path)));
  ::CloseHandle(aside.file);
  if (!in_the_way) RemoveStaleAside(path);
  return in_the_way;
}

}  // namespace

bool ClearAside(const std::string& path) {
  const Aside aside = OpenAside(path);
  if (aside.file != INVALID_HANDLE_VALUE) {
    // Held by the save that set it aside until that save is done.
    TryUntilLimit([&] { return LockByte(aside.file, FileLock::kLockOffset, false); }, true);
    ::CloseHandle(aside.file);
    if (!aside.own) return false;
  } else if (HoldsFile(AsideName(path))) {
    return false;  // a link or a folder, not a save's
  }
  Remove(AsideName(path));
  return true;
}

std::string AbsolutePath(const std::string& path) {
  // Every system call reads the path up to its first NUL.
  const std::u16string utf16 = runtime::Utf8ToUtf16(path.substr(0, path.find('\0')));
  const std::wstring wide(utf16.begin(), utf16.end());
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {};
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return {};
  full.resize(written);
  return runtime::Utf16ToUtf8(std::u16string(full.begin(), full.end()));
}

std::optional<FileStamp> StampOf(const std::string& path) {
  // Opened for its attributes only, following links, so folders and busy files can be examined.
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileStamp> stamp = StampOfHandle(file);
  ::CloseHandle(file);
  return stamp;
}

std::int64_t StampClockNow() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  return Nanoseconds(Ticks(now));
}

std::optional<FileStamp> ReadStamped(
    const std::string& path,
    const std::function<bool(const FileStamp& before, std::string_view piece)>& take) {
  const HANDLE file = Open(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileStamp> stamp = StampOfHandle(file);
  if (stamp && ::GetFileType(file) == FILE_TYPE_DISK) {
    char piece[32 * 1024];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file, piece, sizeof piece, &got, nullptr) ||
          (got > 0 && !take(*stamp, std::string_view(piece, got)))) {
        stamp.reset();
        break;
      }
      if (got == 0) break;
    }
    if (stamp && StampOfHandle(file) != stamp) stamp.reset();
  } else {
    stamp.reset();
  }
  ::CloseHandle(file);
  return stamp;
}

FileLock FileLock::Acquire(const std::string& path, Purpose purpose, std::string_view content) {
  bool may_create = purpose != Purpose::kRead;
  bool write = purpose == Purpose::kUpdate;
  // Looking again at a file deleted, created or set aside meanwhile is bounded too; each file
  // that replaced the locked one gets a wait of its own, as the first did.
  auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
  for (bool first = true;; first = false) {
    if (!first && std::chrono::steady_clock::now() >= give_up) RaiseLocked(path);
    bool exclusive = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    if (write) {
      file = Open(path, GENERIC_READ | GENERIC_WRITE);
      exclusive = file != INVALID_HANDLE_VALUE;
      if (!exclusive) error = ::GetLastError();
    }
    if (file == INVALID_HANDLE_VALUE && (!write || error != ERROR_FILE_NOT_FOUND)) {
      file = Open(path, GENERIC_READ);
      if (file == INVALID_HANDLE_VALUE) error = ::GetLastError();
    }
    if (file == INVALID_HANDLE_VALUE) {
      if (error != ERROR_FILE_NOT_FOUND) return {};
      // Missing while a save moves the new file in: the file is there once it is done.
      if (AwaitReplacement(path)) continue;
      if (!may_create) return {};
      file = CreateLocked(path, content);
      if (file != INVALID_HANDLE_VALUE) {
        FileLock created = Created(reinterpret_cast<std::intptr_t>(file), path);
        // Named while another save had the name missing: taken back (its release removes it),
        // and that save waited for.
        if (!AsideInTheWay(path)) return created;
        continue;
      }
      if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
      // Created meanwhile: lock it; a link to no file is locked no further.
      const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
      may_create =
          attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      continue;
    }
    const Locked locked =
        ::GetFileType(file) != FILE_TYPE_DISK ? Locked::kNoLocks : LockInOrder(file, exclusive);
    if (locked != Locked::kYes) {
      // A file deleted while this waited refuses the lock with another error: look again.
      const bool gone = locked == Locked::kNoLocks && !StillNamed(path, file);
      ::CloseHandle(file);
      if (locked == Locked::kBusy) RaiseLocked(path);
      if (gone) continue;
      return {};
    }
    if (!StillNamed(path, file)) {
      ::CloseHandle(file);  // replaced while this waited: lock the new file
      give_up = std::chrono::steady_clock::now() + kWaitLimit;
      continue;
    }
    // An interrupted in-place save of the Linux build is settled here, under the exclusive lock
    // (a reader that finds one comes round again for it, as for an empty file below).
    if (HasJournal(path, file)) {
      if (!exclusive) {
        ::CloseHandle(file);
        if (write) RaiseUnsettledJournal(path);
        write = true;
        continue;
      }
      try {
        SettleJournal(path, file);
      } catch (...) {
        ::CloseHandle(file);
        throw;
      }
    }
    if (exclusive) RemoveStaleAside(path);
    // An empty file (a creation killed before it wrote, by an older build) holds no document:
    // a creation takes it for a missing one, replaced by the first save.
    LARGE_INTEGER size;
    if (purpose == Purpose::kCreate && ::GetFileSizeEx(file, &size) && size.QuadPart == 0) {
      if (exclusive) {
        if (StaysEmpty([file] { return StampOfHandle(file); })) {
          return Created(reinterpret_cast<std::intptr_t>(file), path);
        }
        ::CloseHandle(file);  // being written by another program: read what it writes
        continue;
      }
      if (!write) {
        ::CloseHandle(file);
        write = true;
        continue;
      }
    }
    return FileLock(reinterpret_cast<std::intptr_t>(file), path, false,
                    StampOfHandle(file).value_or(FileStamp{}));
  }
}

FileLock FileLock::Created(std::intptr_t handle, const std::string& path) {
  FileLock lock(handle, path, true, {});
  if (const std::optional<FileStamp> stamp = StampOfHandle(reinterpret_cast<HANDLE>(handle))) {
    lock.created_stamp_ = *stamp;
    lock.held_ = *stamp;
  }
  return lock;
}

bool FileLock::Holds(const FileStamp& stamp) const { return held() && SameFile(stamp, held_); }

void FileLock::Release() noexcept {
  if (handle_ < 0) return;
  const auto file = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  // A creation whose first save failed leaves no file behind. Renamed before its removal: a
  // deleted file stays named while another handle has it open (a writer waiting for this lock),
  // which would lock it and save into it, to lose the save when it closes.
  const std::optional<FileStamp> stamp = StampOfHandle(file);
  if (created_ && stamp && *stamp == created_stamp_ && StillNamed(path_, file)) Remove(path_);
  ::CloseHandle(file);
}

}  // namespace vantry::xml
