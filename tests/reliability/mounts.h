// Test helpers for reliability tests: file systems that fail on purpose (a small tmpfs or ext4
// that fills up, read-only bind mounts) and files bound onto a name as containers bind them, for
// processes that may mount. Mounts are made in a mount namespace private to the test process, so
// none outlives it or shows outside it. Main thread only.
#pragma once

#include <string>

namespace vantry::reliability {

// Moves this process into a private mount namespace once; later calls repeat the first answer.
// Returns the empty text on success, else why mounting is not possible here (for a skip message).
std::string PrepareMounts();

// A mount at `path` for as long as the object lives; unmounted at destruction. Raises
// std::runtime_error when the mount fails.
class Mount {
 public:
  // A tmpfs of `bytes` bytes mounted on the folder `path`.
  static Mount Tmpfs(const std::string& path, unsigned long bytes);
  // An ext4 file system of `bytes` bytes, made in the image file `image` by mkfs.ext4 with
  // `options` added (such as "-I 128": inodes too small for fractions of seconds), mounted on
  // the folder `path` through a loop device (which goes with the mount).
  static Mount Ext4(const std::string& image, const std::string& path, unsigned long bytes,
                    const std::string& options = "");
  // `path` (a file or folder) bound onto itself read-only.
  static Mount ReadOnlyBind(const std::string& path);
  // `source` bound onto `path` (an existing file or folder of the same kind), read-write.
  static Mount Bind(const std::string& source, const std::string& path);

  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&&) = delete;
  ~Mount();

 private:
  explicit Mount(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace vantry::reliability
