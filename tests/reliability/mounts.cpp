// Mounts in a private namespace for fault-injection tests.
#include "tests/reliability/mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vantry::reliability {
namespace {

// Reads errno, so call it straight after the failed system call, before another call can overwrite
// it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string EnterPrivateNamespace() {
  // unshare moves only the calling thread; threads and children started afterwards inherit the new
  // namespace.
  if (::unshare(CLONE_NEWNS) != 0) return Errno("cannot make a private mount namespace");
  // Without this, mounts below a shared mount would still propagate to the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Errno("cannot make the mounts private");
  }
  return {};
}

}  // namespace

std::string PrepareMounts() {
  // The static runs the setup once and keeps a failure too, so a failed attempt is not retried.
  static const std::string answer = EnterPrivateNamespace();
  return answer;
}

Mount Mount::Tmpfs(const std::string& path, unsigned long bytes) {
  // 256 << 10 bytes gives "size=262144,mode=0755".
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    throw std::runtime_error(Errno("mount tmpfs on " + path));
  }
  return Mount(path);
}

Mount Mount::Ext4(const std::string& image, const std::string& path, unsigned long bytes,
                  const std::string& options) {
  // The tools run in this process's mount namespace, so the mount stays private to it.
  const std::string make = "truncate -s " + std::to_string(bytes) + " '" + image +
                           "' && mkfs.ext4 -q -F " + options + " '" + image +
                           "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + path + "'";
  // The steps are joined with &&, so a non-zero status means that one of them failed and the later
  // ones did not run.
  if (std::system(make.c_str()) != 0) throw std::runtime_error("cannot mount ext4 on " + path);
  return Mount(path);
}

Mount Mount::Bind(const std::string& source, const std::string& path) {
  if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error(Errno("bind " + source + " onto " + path));
  }
  return Mount(path);
}

Mount Mount::ReadOnlyBind(const std::string& path) {
  Mount bound = Bind(path, path);
  // Linux ignores MS_RDONLY when a bind is first made, so a second call sets it, on this mount
  // alone. If that fails, the throw destroys `bound`, which unmounts the bind.
  if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    throw std::runtime_error(Errno("remount " + path + " read-only"));
  }
  return bound;
}

// Emptying the source's path leaves one owner, so the moved-from object unmounts nothing.
Mount::Mount(Mount&& other) noexcept : path_(std::exchange(other.path_, {})) {}

Mount::~Mount() {
  // MNT_DETACH takes the mount off the tree even while files on it are open; the kernel releases
  // it after their last use.
  if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace vantry::reliability
