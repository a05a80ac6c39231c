// Temporary files beside a saved file, marked by byte-range locks, on Windows.
#include "platform/fs/temporary_file_windows.h"

#include <ntsecapi.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/fs/errors.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/save_names.h"
#include "platform/runtime/text.h"
#include "platform/runtime/win32_errors.h"
#include "platform/runtime/win32_path.h"

namespace vantry::fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Names taken by others (planted ones included) are passed over, as on Linux.
constexpr int kAttempts = 1000;

// A random number for a temporary name, which no one can tell in advance.
std::uint64_t RandomNumber() {
  std::uint64_t number = 0;
  if (!RtlGenRandom(&number, sizeof number)) {
    static LONG counter = 0;  // no random source: the clock still varies between tries
    number = ::GetTickCount64() * 1000003u +
             static_cast<std::uint64_t>(::InterlockedIncrement(&counter));
  }
  return number;
}

// `path` read up to its first NUL, split into its folder part (with its separator) and its name.
std::pair<std::string, std::string> Split(const std::string& path) {
  const std::string named = path.substr(0, path.find('\0'));
  const std::size_t name = NameStart(named);
  return {named.substr(0, name), named.substr(name)};
}

std::optional<std::uint64_t> IndexOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Whether `name` still names the file open as `file`.
bool NamesFile(const std::wstring& name, HANDLE file) {
  const HANDLE named = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const std::optional<std::uint64_t> index = IndexOf(named);
  ::CloseHandle(named);
  return index && index == IndexOf(file);
}

bool LockMark(HANDLE file, bool exclusive) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(FileLock::kLockOffset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(FileLock::kLockOffset >> 32);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

// Removes `name` when no writer holds its lock. The lock is held from the probe to the removal,
// so a writer that created the file but has not locked it yet fails to, then sees its name gone.
void RemoveIfStale(const std::wstring& name) {
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  if (::GetFileType(file) == FILE_TYPE_DISK && LockMark(file, false) && NamesFile(name, file)) {
    ::DeleteFileW(name.c_str());
  }
  ::CloseHandle(file);
}

}  // namespace

TemporaryFile CreateTemporary(const std::string& path, SECURITY_ATTRIBUTES* security) {
  const auto [folder, name] = Split(path);
  for (int attempt = 1;; ++attempt) {
    const std::wstring candidate =
        runtime::SystemPath(folder + TemporaryName(name, ::GetCurrentProcessId(), RandomNumber()));
    const HANDLE handle = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, kShareAll, security,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < kAttempts) {
        continue;
      }
      runtime::RaiseWin32(error, "cannot create a temporary file beside", path, kErrorSource);
    }
    TemporaryFile made(candidate, handle);
    // Where the file system has no such locks the file goes unmarked: a stale check there
    // cannot take the lock either, so it leaves the file alone.
    if (!LockMark(handle, true) && ::GetLastError() != ERROR_LOCK_VIOLATION) return made;
    if (NamesFile(candidate, handle)) return made;
    // A stale check took the new file for a dead writer's before the lock was ours and has
    // removed it, or is about to: the name is no longer this save's, and another is tried.
    made.Keep();
    if (attempt == kAttempts) {
      runtime::RaiseWin32(ERROR_LOCK_VIOLATION, "cannot create a temporary file beside", path,
                          kErrorSource);
    }
  }
}

void RemoveStaleTemporaries(const std::string& path) {
  const auto [folder, name] = Split(path);
  WIN32_FIND_DATAW found;
  const HANDLE listing =
      ::FindFirstFileExW(runtime::SystemPath(folder + "*").c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return;  // a folder we may not list: left for later
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::wstring_view entry(found.cFileName);
    const std::string text = runtime::Utf16ToUtf8(std::u16string(entry.begin(), entry.end()));
    if (IsTemporaryOf(text, name)) RemoveIfStale(runtime::SystemPath(folder + text));
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
}

}  // namespace vantry::fs
