// Windows: settings-file locks as LockFileEx byte-range locks (which Wine maps onto the POSIX
// locks the Linux build takes), stamps from the file's identity, size and times. Every handle
// shares deletion, so a save can move aside a file that a lock holds open; a file missing while
// a save moves its new one in is waited for (AsideName).
#include "platform/xml/file_lock.h"

#include <windows.h>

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

std::optional<FileStamp> StampOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified_ns = Nanoseconds(Ticks(info.ftLastWriteTime));
  FILE_BASIC_INFO basic;
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    stamp.changed_ns = Nanoseconds(basic.ChangeTime.QuadPart);
  }
  return stamp;
}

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

// For an opener that found `path` missing: whether a save is replacing the file, its old file
// moved aside (AsideName), or was until a moment ago. Then waits until that save is done and
// answers true, so the caller looks at `path` again. A file left aside by a save that ended half
// way (the process died) is the last whole one: it is put back, never replaced by a new file.
bool AwaitReplacement(const std::string& path) {
  const HANDLE aside = Open(AsideName(path), GENERIC_READ);
  if (aside == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      // The save may have put its new file in place and removed the old one since the caller
      // looked, or another save may have set the file aside since this looked.
      return StampOf(path) || StampOf(AsideName(path));
    }
    ::Sleep(1);  // being removed at the end of a save: look again
    return true;
  }
  // The save holds the old file's lock, exclusively, until it is done.
  const Locked locked =
      TryUntilLimit([aside] { return LockByte(aside, FileLock::kLockOffset, false); }, true);
  if (locked == Locked::kBusy) {
    ::CloseHandle(aside);
    RaiseLocked(path);
  }
  bool again = locked == Locked::kYes;
  // Put back only the file this waited on, and only while it is still aside: once its save is
  // done the next save may have set its own old file aside, and holds that one's lock.
  if (again && !StampOf(path) && StillNamed(AsideName(path), aside)) {
    again = ::MoveFileExW(Wide(AsideName(path)).c_str(), Wide(path).c_str(),
                          MOVEFILE_WRITE_THROUGH) != 0;
  }
  ::CloseHandle(aside);
  return again;
}

}  // namespace

void ClearAside(const std::string& path) {
  const std::string aside = AsideName(path);
  const HANDLE file = Open(aside, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return;
  // Held by the save that set it aside until that save is done.
  TryUntilLimit([file] { return LockByte(file, FileLock::kLockOffset, false); }, true);
  ::CloseHandle(file);
  // Renamed before its removal, so the name is free at once even while others hold it open.
  static LONG counter = 0;
  const std::wstring stale =
      Wide(path + ".~vantry-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::InterlockedIncrement(&counter)) + ".stale");
  ::DeleteFileW(::MoveFileExW(Wide(aside).c_str(), stale.c_str(), 0) ? stale.c_str()
                                                                     : Wide(aside).c_str());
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

std::optional<FileStamp> StampIfHolding(const std::string& path, std::string_view content) {
  const HANDLE file = Open(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileStamp> stamp;
  const std::optional<FileStamp> before = StampOfHandle(file);
  if (before && ::GetFileType(file) == FILE_TYPE_DISK && before->size == content.size()) {
    // Compared a piece at a time as it is read, so no copy of the whole file is made; read to
    // its end, so a file that grew shows too.
    char piece[32 * 1024];
    std::size_t length = 0;
    bool same = true;
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file, piece, sizeof piece, &got, nullptr)) {
        same = false;
        break;
      }
      if (got == 0) break;
      same =
          got <= content.size() - length && std::memcmp(piece, content.data() + length, got) == 0;
      if (!same) break;
      length += got;
    }
    if (same && length == content.size() && StampOfHandle(file) == before) stamp = before;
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
        if (!StampOf(AsideName(path))) return created;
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
      ::CloseHandle(file);
      if (locked == Locked::kBusy) RaiseLocked(path);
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
  // A creation whose first save failed leaves no file behind.
  const std::optional<FileStamp> stamp = StampOfHandle(file);
  if (created_ && stamp && *stamp == created_stamp_ && StillNamed(path_, file)) {
    ::DeleteFileW(Wide(path_).c_str());
  }
  ::CloseHandle(file);
}

}  // namespace vantry::xml
