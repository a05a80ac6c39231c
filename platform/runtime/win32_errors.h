// The standard error numbers for Win32 error codes, and raising them with a text that names the
// file, for the Windows backends of the platform services. Part of platform/runtime (Windows
// builds only); no state, thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantry::runtime {

// The standard number that best describes a Win32 error code (ERROR_PATH_NOT_FOUND gives
// kPathNotFound, ERROR_ACCESS_DENIED and sharing violations kPermissionDenied, ERROR_DISK_FULL
// kDiskFull, ...); kPathFileAccessError for codes with no better match.
std::int32_t StandardErrorForWin32(std::uint32_t error);

// Raises the standard error for the Win32 error code `error` with a description that names the
// file and says what failed, e.g. "Permission denied: cannot write 'C:\x.xml' (Windows error 5:
// Access denied.)". `source` is the raising routine.
[[noreturn]] void RaiseWin32(std::uint32_t error, std::string_view what, std::string_view path,
                             std::string_view source);

}  // namespace vantry::runtime
