// Telling Wine from Windows, and opening regular files only.
#include "platform/fs/host_windows.h"

#include <windows.h>

namespace vantry::fs {

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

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
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  const HANDLE opened =
      regular ? ::ReOpenFile(attributes, access, kShareAll, 0) : INVALID_HANDLE_VALUE;
  const DWORD error = regular ? ::GetLastError() : ERROR_BAD_FILE_TYPE;
  ::CloseHandle(attributes);
  ::SetLastError(error);
  return opened;
}

}  // namespace vantry::fs
