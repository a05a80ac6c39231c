// Telling Wine from Windows, and opening regular files only.
#include "platform/fs/host_windows.h"

#include <windows.h>

#include <optional>
#include <utility>

namespace vantry::fs {

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

namespace {

// The identity of the folder `path` lies in (volume and file number), or nothing.
std::optional<std::pair<DWORD, ULONGLONG>> FolderIdentity(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::nullopt;
  const HANDLE folder = ::CreateFileW(path.substr(0, cut + 1).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(folder, &info);
  ::CloseHandle(folder);
  if (!known) return std::nullopt;
  return std::pair(info.dwVolumeSerialNumber,
                   (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

std::wstring NameOf(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Whether the open `file` is the one named by `path` itself, not one a link there leads to: the
// same last name, in the same folder. Under Wine a Unix link at the name opens as its target,
// with no mark of a link, and the target's own path is what the handle then names.
bool NamesItself(HANDLE file, const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  wchar_t final[MAX_PATH * 4];
  const DWORD full_size = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  const DWORD final_size = ::GetFinalPathNameByHandleW(file, final, MAX_PATH * 4,
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (full_size == 0 || full_size >= MAX_PATH * 4 || final_size == 0 ||
      final_size >= MAX_PATH * 4) {
    return false;
  }
  const std::wstring requested(full, full_size);
  const std::wstring opened(final, final_size);
  const std::wstring a = NameOf(requested);
  const std::wstring b = NameOf(opened);
  if (::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                             static_cast<int>(b.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  const auto here = FolderIdentity(requested);
  return here && here == FolderIdentity(opened);
}

}  // namespace

HANDLE OpenRegularFile(const std::wstring& path, DWORD access, bool follow_links) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE attributes = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (attributes == INVALID_HANDLE_VALUE) return attributes;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular =
      ::GetFileType(attributes) == FILE_TYPE_DISK &&
      ::GetFileInformationByHandle(attributes, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      (follow_links || NamesItself(attributes, path));
  const HANDLE opened =
      regular ? ::ReOpenFile(attributes, access, kShareAll, 0) : INVALID_HANDLE_VALUE;
  const DWORD error = regular ? ::GetLastError() : ERROR_BAD_FILE_TYPE;
  ::CloseHandle(attributes);
  ::SetLastError(error);
  return opened;
}

}  // namespace vantry::fs
