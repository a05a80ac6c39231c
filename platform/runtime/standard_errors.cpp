// Default texts of the standard errors and the errno mapping.
#include "platform/runtime/standard_errors.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/runtime/raised_error.h"

namespace vantry::runtime {

// Turns error numbers into texts, errno values into error numbers, and both into thrown
// RaisedError objects. RaiseErrno maps its errno value first and then looks up the text for the
// resulting number, so number and text agree. Each number the errno mapping can return has its own
// text here, so the application-defined fallback does not appear in file errors. Neither raising
// function looks at an exception being handled.
std::string_view StandardErrorText(std::int32_t number) {
  switch (number) {
    case kInvalidProcedureCall:
      return "Invalid procedure call or argument";
    case kOverflow:
      return "Overflow";
    case kOutOfMemory:
      return "Out of memory";
    case kTypeMismatch:
      return "Type mismatch";
    case kInternalError:
      return "Internal error";
    case kBadFileNameOrNumber:
      return "Bad file name or number";
    case kFileNotFound:
      return "File not found";
    case kDeviceIoError:
      return "Device I/O error";
    case kFileAlreadyExists:
      return "File already exists";
    case kDiskFull:
      return "Disk full";
    case kTooManyFiles:
      return "Too many files";
    case kPermissionDenied:
      return "Permission denied";
    case kPathFileAccessError:
      return "Path/File access error";
    case kPathNotFound:
      return "Path not found";
    case kResourceNotFound:
      return "Resource not found";
    case kCannotCreateObject:
      return "Cannot create object";
    case kAutomationError:
      return "Automation error";
    default:
      return "Application-defined or object-defined error";
  }
}

std::int32_t StandardErrorForErrno(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPermissionDenied;
    case ENOSPC:
#ifdef EDQUOT  // Windows' C runtime has no disk quotas
    // Shares the result of ENOSPC: a used-up quota is reported as a full disk.
    case EDQUOT:
#endif
      return kDiskFull;
    case ENOMEM:
      return kOutOfMemory;
    case EEXIST:
      return kFileAlreadyExists;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EIO:
      return kDeviceIoError;
    case ENAMETOOLONG:
    case EINVAL:
      return kBadFileNameOrNumber;
    // Also taken for 0, so a caller that passes no real errno still gets an error number.
    default:
      return kPathFileAccessError;
  }
}

void RaiseStandardError(std::int32_t number) {
  // All fields are passed or left to the constructor's defaults, which is what keeps a handled
  // error's fields out.
  throw RaisedError(number, std::string(kDefaultSource), std::string(StandardErrorText(number)));
}

void RaiseErrno(int errno_value, std::string_view what, std::string_view path,
                std::string_view source) {
  // ENOSPC gives 61, and the description starts "Disk full: cannot write '/tmp/x.xml' (" for that
  // call.
  const std::int32_t number = StandardErrorForErrno(errno_value);
  std::string description(StandardErrorText(number));
  description += ": ";
  description += what;
  description += " '";
  description += path;
  description += "' (";
  // The system's text keeps apart causes that share a number, such as EACCES and EROFS. It uses
  // the parameter, not errno, which the string building above may have changed.
  description += std::strerror(errno_value);
  description += ")";
  throw RaisedError(number, std::string(source), std::move(description));
}

}  // namespace vantry::runtime
