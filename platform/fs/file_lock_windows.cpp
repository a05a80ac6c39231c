// Windows: the settings-file lock's calls (file_handle.h) over LockFileEx byte-range locks (which
// Wine maps onto the POSIX locks the Linux build takes), and stamps from the file's identity (with
// NTFS's sequence number), size and times. Every handle shares deletion, so a save can move aside
// a file that a lock holds open.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/fs/file_handle.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/host_windows.h"
#include "platform/fs/journal_recovery_windows.h"
#include "platform/runtime/text.h"
#include "platform/runtime/win32_path.h"

namespace vantry::fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Wide(const std::string& path) { return runtime::SystemPath(path); }

HANDLE Handle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

std::int64_t Nanoseconds(std::int64_t ticks) { return ticks * 100; }  // ticks of 100 ns

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// The generation of the file number `index` of `file`: on NTFS the index is a file reference
// number, whose top 16 bits are the sequence number that changes each time its record is used
// for another file; 0 elsewhere (FAT's index is the place of its entry in the folder), and
// under Wine, whose file index is the Unix inode number and which reports NTFS for the Unix file
// systems it runs on.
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

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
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

void FileHandle::Close() noexcept {
  if (valid()) ::CloseHandle(Handle(Release()));
}

Opened OpenNamed(const std::string& path, bool write) {
  // Only a regular file is locked: under Wine a pipe or device at the name would wait without
  // bound; the load that follows then says what is there.
  const HANDLE file =
      OpenRegularFile(Wide(path), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, true);
  if (file != INVALID_HANDLE_VALUE) return {.file = FileHandle(reinterpret_cast<NativeFile>(file))};
  return {.file = FileHandle(),
          .failure = ::GetLastError() == ERROR_FILE_NOT_FOUND ? Opened::Failure::kMissing
                                                              : Opened::Failure::kOther};
}

// Made under a name of its own, locked, written, then renamed to `path`, which fails rather than
// replace a file.
Opened CreateLocked(const std::string& path, std::string_view content) {
  static LONG counter = 0;
  const std::wstring temporary =
      Wide(FolderOf(path) + "\\.vantry-new." + std::to_string(::GetCurrentProcessId()) + "." +
           std::to_string(::InterlockedIncrement(&counter)));
  const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {.file = FileHandle(), .failure = Opened::Failure::kOther};
  FileHandle made(reinterpret_cast<NativeFile>(file));
  DWORD error = ERROR_SUCCESS;
  if (LockByte(made.get(), FileLock::kLockOffset, true) != Locked::kYes ||
      !WriteWhole(file, content)) {
    error = ::GetLastError();
  } else if (!::MoveFileExW(temporary.c_str(), Wide(path).c_str(), 0)) {
    error = ::GetLastError();
  }
  if (error == ERROR_SUCCESS) return {.file = std::move(made)};
  ::DeleteFileW(temporary.c_str());
  return {.file = FileHandle(),
          .failure = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                         ? Opened::Failure::kExists
                         : Opened::Failure::kOther};
}

bool IsLockable(NativeFile file) { return ::GetFileType(Handle(file)) == FILE_TYPE_DISK; }

Locked LockByte(NativeFile file, std::uint64_t offset, bool exclusive) {
  OVERLAPPED at = At(offset);
  const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  if (::LockFileEx(Handle(file), flags, 0, 1, 0, &at)) return Locked::kYes;
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? Locked::kBusy : Locked::kNoLocks;
}

void UnlockByte(NativeFile file, std::uint64_t offset) {
  OVERLAPPED at = At(offset);
  ::UnlockFileEx(Handle(file), 0, 1, 0, &at);
}

// The system changes no lock's type: a shared lock over the exclusive one is refused, and letting
// the exclusive one go first would leave a moment unlocked.
void KeepShared(NativeFile) {}

std::optional<FileStamp> StampOfOpen(NativeFile file) { return StampOfHandle(Handle(file)); }

// Wine gives volume serial 0 for a handle whose file was renamed after it was opened (a created
// file's): the file number alone decides then.
bool SameFile(const FileStamp& a, const FileStamp& b) {
  return a.file == b.file && (a.device == b.device || a.device == 0 || b.device == 0);
}

bool StillNamed(const std::string& path, NativeFile file) {
  const std::optional<FileStamp> named = StampOf(path);
  const std::optional<FileStamp> open = StampOfOpen(file);
  return named && open && SameFile(*named, *open);
}

bool IsLink(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool HoldsFile(const std::string& path) {
  // A link there (under Wine a Unix link opens as its target) holds no file of a save.
  const HANDLE file = OpenRegularFile(Wide(path), FILE_READ_ATTRIBUTES, false);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

std::string ReplacedFile(const std::string& path) { return path; }

// The journals there are the Linux build's, whose in-place saves both builds settle.
bool SettleInterruptedWrite(const std::string& path, NativeFile file, bool exclusive, bool tried) {
  if (!HasJournal(path, Handle(file))) return true;
  if (!exclusive) {
    if (tried) RaiseUnsettledJournal(path);
    return false;
  }
  SettleJournal(path, Handle(file));
  return true;
}

// The owner is read from the file's security: Wine gives this user for a file of the process's
// Unix user.
Aside OpenAside(const std::string& path) {
  // A folder, link, pipe or device under that name is no save's: never opened to be read, and
  // an open goes on beside it.
  const HANDLE file = OpenRegularFile(Wide(AsideName(path)), GENERIC_READ, false);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return {.file = FileHandle(),
            .own = false,
            .busy = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                    error != ERROR_BAD_FILE_TYPE};
  }
  FileHandle opened(reinterpret_cast<NativeFile>(file));
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool own = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                     nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                   IsOwnSid(owner);
  ::LocalFree(descriptor);
  return {.file = std::move(opened), .own = own};
}

bool RemoveName(const std::string& name) {
  static LONG counter = 0;
  const std::wstring stale = Wide(name + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                                  std::to_string(::InterlockedIncrement(&counter)) + ".stale");
  if (::MoveFileExW(Wide(name).c_str(), stale.c_str(), 0)) {
    ::DeleteFileW(stale.c_str());
    return true;
  }
  return ::DeleteFileW(Wide(name).c_str()) != 0;
}

bool MoveToFreeName(const std::string& from, const std::string& to) {
  if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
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

}  // namespace vantry::fs
