// The host runtime's standard error numbers and their default texts, and the mapping of errno
// values onto them. Part of platform/runtime; constant data only, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantry::runtime {

// Standard error numbers. At the component boundary they travel under the control facility
// (0x800A0000 + number), so kFileNotFound is seen by clients as 0x800A0035.
inline constexpr std::int32_t kInvalidProcedureCall = 5;
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kOutOfMemory = 7;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kInternalError = 51;
inline constexpr std::int32_t kBadFileNameOrNumber = 52;
inline constexpr std::int32_t kFileNotFound = 53;
inline constexpr std::int32_t kDeviceIoError = 57;
inline constexpr std::int32_t kFileAlreadyExists = 58;
inline constexpr std::int32_t kDiskFull = 61;
inline constexpr std::int32_t kTooManyFiles = 67;
inline constexpr std::int32_t kPermissionDenied = 70;
inline constexpr std::int32_t kPathFileAccessError = 75;
inline constexpr std::int32_t kPathNotFound = 76;
inline constexpr std::int32_t kResourceNotFound = 326;
inline constexpr std::int32_t kCannotCreateObject = 429;
inline constexpr std::int32_t kAutomationError = 440;

// The text used when a raise of a standard number gives no description and none is being
// handled: "File not found" for kFileNotFound, and so on. Unknown numbers get
// "Application-defined or object-defined error".
std::string_view StandardErrorText(std::int32_t number);

// The standard number that best describes an errno value (ENOENT gives kFileNotFound, EACCES
// kPermissionDenied, ENOSPC kDiskFull, ...); kPathFileAccessError for values with no better match.
std::int32_t StandardErrorForErrno(int errno_value);

// The source given to errors raised with no source outside a handler: the component's name.
inline constexpr std::string_view kDefaultSource = "Vantry";

// Raises the standard error `number` with its own texts: Source kDefaultSource, Description
// StandardErrorText(number), no help file and help context 0, whatever error is being handled.
// For a routine that raises a standard error of its own accord: a caller that happens to be
// handling an error of its own must not lend that error's fields to it.
[[noreturn]] void RaiseStandardError(std::int32_t number);

// Raises the standard error for `errno_value` with a description that names the file and says
// what failed, e.g. "Permission denied: cannot write '/etc/x.xml'". `source` is the raising
// routine.
[[noreturn]] void RaiseErrno(int errno_value, std::string_view what, std::string_view path,
                             std::string_view source);

}  // namespace vantry::runtime
