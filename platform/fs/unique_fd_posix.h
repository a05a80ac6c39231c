// A file descriptor owned by one object and closed when it goes, so that no path of a save, the
// failing ones included, leaves a descriptor open: the lock's FileHandle, seen as the int that
// POSIX calls take. Part of platform/fs (Linux builds); not thread-safe.
#pragma once

#include "platform/fs/file_handle.h"

namespace vantry::fs {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : file_(fd) {}

  int get() const { return static_cast<int>(file_.get()); }
  bool valid() const { return file_.valid(); }
  // Gives the descriptor up to the caller, who must close it.
  int Release() { return static_cast<int>(file_.Release()); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd = -1) { file_ = FileHandle(fd); }

 private:
  FileHandle file_;
};

}  // namespace vantry::fs
