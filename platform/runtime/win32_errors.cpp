// The Win32 error mapping, with the system's own text for the code.
#include "platform/runtime/win32_errors.h"

#include <windows.h>

#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"

namespace vantry::runtime {
namespace {

// The system's message for `error`, without its line end; empty when it has none.
std::string SystemText(std::uint32_t error) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // which is why the address of `text` is passed under a cast. The buffer then belongs to this
  // function, which must give it back with LocalFree.
  wchar_t* text = nullptr;
  // Some system messages hold inserts such as %1. No arguments are passed, so
  // FORMAT_MESSAGE_IGNORE_INSERTS is needed to leave them as they are.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  // The text is copied out before the buffer is freed. `length` counts UTF-16 units without the
  // closing NUL.
  std::string narrow = Utf16ToUtf8(std::u16string_view(reinterpret_cast<char16_t*>(text), length));
  ::LocalFree(text);
  while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r')) narrow.pop_back();
  return narrow;
}

}  // namespace

std::int32_t StandardErrorForWin32(std::uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      return kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return kPermissionDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kDiskFull;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kOutOfMemory;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kFileAlreadyExists;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyFiles;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return kDeviceIoError;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
      return kBadFileNameOrNumber;
    // Zero, which is ERROR_SUCCESS, also ends here, so a caller must have a real failure code in
    // hand.
    default:
      return kPathFileAccessError;
  }
}

void RaiseWin32(std::uint32_t error, std::string_view what, std::string_view path,
                std::string_view source) {
  // Several codes share one number: 32 (sharing violation) and 33 (lock violation) both give
  // kPermissionDenied. The description therefore carries the Windows code too.
  const std::int32_t number = StandardErrorForWin32(error);
  std::string description(StandardErrorText(number));
  description += ": ";
  description += what;
  description += " '";
  description += path;
  description += "' (Windows error ";
  description += std::to_string(error);
  // Without a system text the parenthesis closes right after the number, as in "(Windows error
  // 5)".
  if (const std::string text = SystemText(error); !text.empty()) description += ": " + text;
  description += ")";
  throw RaisedError(number, std::string(source), std::move(description));
}

}  // namespace vantry::runtime
