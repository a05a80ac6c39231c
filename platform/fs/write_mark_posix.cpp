// The in-place write mark, as an extended attribute over the Linux xattr calls.
#include "platform/fs/write_mark_posix.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/fs/save_target_posix.h"

namespace vantry::fs {
namespace {

// The user namespace reaches every process that may read the file; root can also mark where the
// file system keeps only trusted attributes (older tmpfs), which other users cannot see.
constexpr const char* kUserMark = "user.vantry.in-place-write";
constexpr const char* kTrustedMark = "trusted.vantry.in-place-write";
constexpr std::string_view kMarkVersion = "vantryM2";
constexpr std::string_view kOlderMarkVersion = "vantryM1";  // without the contents
// The longest mark read: a folder path of PATH_MAX and a name of NAME_MAX, with room to spare.
constexpr std::size_t kMaxMarkBytes = 8192;

bool NoAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// "vantryM2", the folder's device and inode, the journal's name, the lengths and digests of the
// contents before and after (numbers in decimal) and the folder's path, split by NUL bytes (none
// can hold one). "vantryM1" has no lengths and digests.
std::string Encode(const WriteMark& mark) {
  std::string value(kMarkVersion);
  value += '\0' + std::to_string(mark.folder_device) + '\0' + std::to_string(mark.folder_inode);
  value += '\0' + mark.journal_name;
  for (const MarkedContent* content : {&mark.before, &mark.after}) {
    value += '\0' + std::to_string(content->length) + '\0' + std::to_string(content->digest);
  }
  value += '\0' + mark.folder_path;
  return value;
}

bool ParseNumber(std::string_view text, std::uint64_t* number) {
  const auto end = text.data() + text.size();
  return !text.empty() && std::from_chars(text.data(), end, *number).ptr == end;
}

bool Decode(std::string_view value, WriteMark* mark) {
  constexpr std::size_t kMostFields = 9;
  std::string_view fields[kMostFields];
  std::size_t count = 0;
  for (; count + 1 < kMostFields; ++count) {
    const std::size_t nul = value.find('\0');
    if (nul == std::string_view::npos) break;
    fields[count] = value.substr(0, nul);
    value.remove_prefix(nul + 1);
  }
  fields[count++] = value;
  mark->has_contents = fields[0] == kMarkVersion;
  if (count != (mark->has_contents ? kMostFields : 5) ||
      (!mark->has_contents && fields[0] != kOlderMarkVersion) ||
      !ParseNumber(fields[1], &mark->folder_device) ||
      !ParseNumber(fields[2], &mark->folder_inode) || fields[3].empty() ||
      fields[3].find('/') != std::string_view::npos || !fields[count - 1].starts_with('/')) {
    return false;
  }
  if (mark->has_contents && (!ParseNumber(fields[4], &mark->before.length) ||
                             !ParseNumber(fields[5], &mark->before.digest) ||
                             !ParseNumber(fields[6], &mark->after.length) ||
                             !ParseNumber(fields[7], &mark->after.digest))) {
    return false;
  }
  mark->journal_name = std::string(fields[3]);
  mark->folder_path = std::string(fields[count - 1]);
  return true;
}

}  // namespace

bool SetWriteMark(int fd, const WriteMark& mark, const std::string& target) {
  const std::string value = Encode(mark);
  // Readers take a file system that keeps user attributes for one that marks every in-place
  // write: there, a mark that cannot be set stops the save.
  if (::fsetxattr(fd, kUserMark, value.data(), value.size(), 0) != 0) {
    if (!NoAttributes(errno)) {
      RaiseWriteError(errno, "mark the in-place write of", target, kNothingWritten);
    }
    if (::fsetxattr(fd, kTrustedMark, value.data(), value.size(), 0) != 0) {
      if (NoAttributes(errno) || errno == EPERM) return false;
      RaiseWriteError(errno, "mark the in-place write of", target, kNothingWritten);
    }
  }
  if (::fsync(fd) != 0) RaiseWriteError(errno, "flush the mark of", target, kNothingWritten);
  return true;
}

void ClearWriteMark(int fd, const std::string& target) {
  for (const char* name : {kUserMark, kTrustedMark}) {
    if (::fremovexattr(fd, name) != 0 && errno != ENODATA && !NoAttributes(errno) &&
        errno != EPERM) {
      RaiseWriteError(errno, "clear the in-place write mark of", target);
    }
  }
  if (::fsync(fd) != 0) RaiseWriteError(errno, "flush", target);
}

FoundMark ReadWriteMark(int fd) {
  FoundMark found;
  char value[kMaxMarkBytes];
  ssize_t size = ::fgetxattr(fd, kUserMark, value, sizeof value);
  if (size < 0 && errno == ENODATA) return found;
  if (size < 0 && NoAttributes(errno)) {
    // No user attributes here: only root's trusted mark can be there (and only root sees it).
    size = ::fgetxattr(fd, kTrustedMark, value, sizeof value);
    if (size < 0 && (errno == ENODATA || NoAttributes(errno))) {
      found.kind = FoundMark::Kind::kUnsupported;
      return found;
    }
  }
  // Too long, or unreadable: a mark is there all the same.
  found.kind =
      size >= 0 && Decode(std::string_view(value, static_cast<std::size_t>(size)), &found.mark)
          ? FoundMark::Kind::kMarked
          : FoundMark::Kind::kGarbled;
  return found;
}

bool IsWriteMarkName(const char* name) {
  return std::strcmp(name, kUserMark) == 0 || std::strcmp(name, kTrustedMark) == 0;
}

}  // namespace vantry::fs
