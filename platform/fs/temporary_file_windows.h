// The temporary files a Windows save writes beside its target: named as the Linux build names
// its own (save_names.h, long names shortened), created so that only this user may open them,
// locked by their writer from creation until renamed or removed, and removed once their writer is
// gone, whichever build wrote them. Part of platform/fs (Windows builds only); thread-safe.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace vantry::fs {

// A temporary file open for writing, holding its lock; the handle is closed, and the file
// removed unless Keep() was called, when this goes. Movable, not copyable.
class TemporaryFile {
 public:
  TemporaryFile(std::wstring name, HANDLE handle) : name_(std::move(name)), handle_(handle) {}
  TemporaryFile(TemporaryFile&& other) noexcept
      : name_(std::move(other.name_)),
        handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)),
        kept_(std::exchange(other.kept_, true)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    if (!kept_) ::DeleteFileW(name_.c_str());
  }
  HANDLE handle() const { return handle_; }
  // The name to hand to the system's wide routines.
  const std::wstring& name() const { return name_; }
  void Keep() { kept_ = true; }
  // Renames the file, still open and locked, to `name` (replacing a file of that name), which it
  // is known by from then on; false, with the last error set, when it cannot.
  bool MoveTo(std::wstring name) {
    if (!::MoveFileExW(name_.c_str(), name.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return false;
    }
    name_ = std::move(name);
    return true;
  }

 private:
  std::wstring name_;
  HANDLE handle_;
  bool kept_ = false;
};

// Creates a new temporary file beside the target `path` (UTF-8) under a random name
// (TemporaryName, trying others while names are taken), with `security` (null: the folder's
// inherited access), open for writing and sharing every access (its security, not its share
// mode, keeps others out, so the save can rename it while it holds it), and takes the lock of
// its byte FileLock::kLockOffset exclusively, which a stale check of either build sees as a
// writer at work until the handle is closed. Raises naming `path` when none can be created.
TemporaryFile CreateTemporary(const std::string& path, SECURITY_ATTRIBUTES* security);

// Removes the temporary files of the target `path` whose writer is gone (killed saves of either
// build), so they cannot pile up: a file is stale only when its lock can be taken. Files of
// another shape, ones this process cannot open and ones still being written are left. Best
// effort: raises nothing.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace vantry::fs
