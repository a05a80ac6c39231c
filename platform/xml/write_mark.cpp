// The in-place write mark, as an extended attribute over the Linux xattr calls.
#include "platform/xml/write_mark.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/xml/save_target.h"

namespace vantry::xml {
namespace {

// The user namespace reaches every process that may read the file; root can also mark where the
// file system keeps only trusted attributes (older tmpfs), which other users cannot see.
constexpr const char* kMarkNames[] = {"user.vantry.in-place-write",
                                      "trusted.vantry.in-place-write"};
constexpr std::string_view kMarkVersion = "vantryM1";
// The longest mark read: a folder path of PATH_MAX and a name of NAME_MAX, with room to spare.
constexpr std::size_t kMaxMarkBytes = 8192;

bool NoAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// "vantryM1", the folder's device and inode in decimal, the journal's name and the folder's
// path, split by NUL bytes (none can hold one).
std::string Encode(const WriteMark& mark) {
  std::string value(kMarkVersion);
  value += '\0' + std::to_string(mark.folder_device) + '\0' + std::to_string(mark.folder_inode);
  value += '\0' + mark.journal_name + '\0' + mark.folder_path;
  return value;
}

bool ParseNumber(std::string_view text, std::uint64_t* number) {
  const auto end = text.data() + text.size();
  return !text.empty() && std::from_chars(text.data(), end, *number).ptr == end;
}

bool Decode(std::string_view value, WriteMark* mark) {
  std::string_view fields[5];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t nul = value.find('\0');
    if (nul == std::string_view::npos) return false;
    fields[i] = value.substr(0, nul);
    value.remove_prefix(nul + 1);
  }
  fields[4] = value;
  if (fields[0] != kMarkVersion || !ParseNumber(fields[1], &mark->folder_device) ||
      !ParseNumber(fields[2], &mark->folder_inode) || fields[3].empty() ||
      fields[3].find('/') != std::string_view::npos || !fields[4].starts_with('/') ||
      fields[4].find('\0') != std::string_view::npos) {
    return false;
  }
  mark->journal_name = std::string(fields[3]);
  mark->folder_path = std::string(fields[4]);
  return true;
}

}  // namespace

bool SetWriteMark(int fd, const WriteMark& mark, const std::string& target) {
  const std::string value = Encode(mark);
  for (const char* name : kMarkNames) {
    if (::fsetxattr(fd, name, value.data(), value.size(), 0) == 0) {
      if (::fsync(fd) != 0) RaiseWriteError(errno, "flush the mark of", target, kNothingWritten);
      return true;
    }
    // A namespace this process may not use, or none at all, sends it to the next.
    if (!NoAttributes(errno) && errno != EPERM) {
      RaiseWriteError(errno, "mark the in-place write of", target, kNothingWritten);
    }
  }
  return false;
}

void ClearWriteMark(int fd, const std::string& target) {
  for (const char* name : kMarkNames) {
    if (::fremovexattr(fd, name) != 0 && errno != ENODATA && !NoAttributes(errno) &&
        errno != EPERM) {
      RaiseWriteError(errno, "clear the in-place write mark of", target);
    }
  }
  if (::fsync(fd) != 0) RaiseWriteError(errno, "flush", target);
}

FoundMark ReadWriteMark(int fd) {
  FoundMark found;
  bool supported = false;
  char value[kMaxMarkBytes];
  for (const char* name : kMarkNames) {
    const ssize_t size = ::fgetxattr(fd, name, value, sizeof value);
    if (size < 0 && NoAttributes(errno)) continue;
    supported = true;
    if (size < 0 && errno == ENODATA) continue;
    // Too long, or unreadable: a mark is there all the same.
    if (size < 0 || !Decode(std::string_view(value, static_cast<std::size_t>(size)), &found.mark)) {
      found.kind = FoundMark::Kind::kGarbled;
      return found;
    }
    found.kind = FoundMark::Kind::kMarked;
    return found;
  }
  found.kind = supported ? FoundMark::Kind::kNone : FoundMark::Kind::kUnsupported;
  return found;
}

bool IsWriteMarkName(const char* name) {
  for (const char* mark : kMarkNames) {
    if (std::strcmp(name, mark) == 0) return true;
  }
  return false;
}

}  // namespace vantry::xml
