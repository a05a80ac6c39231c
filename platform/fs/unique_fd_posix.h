// A file descriptor owned by one object and closed when it goes, so that no path of a save, the
// failing ones included, leaves a descriptor open. Part of platform/fs (Linux builds); not
// thread-safe.
#pragma once

#include <unistd.h>

#include <utility>

namespace vantry::fs {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who must close it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead. Returns close's result (0 when
  // nothing was held): the descriptor is gone even when close reports an error.
  int Reset(int fd = -1) {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = fd;
    return result;
  }

 private:
  int fd_ = -1;
};

}  // namespace vantry::fs
