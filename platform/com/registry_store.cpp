// The registry files: location, lock, bounded read and atomic replacement, and the exported
// ComReg* calls. Part of platform/com. Writers serialise on flock() of "<file>.lock" beside the
// file the path finally names (links resolved first, so every name of one file shares one lock;
// one open file description per transaction, so threads of one process exclude each other too).
// The temporary copy has a fixed name, "<file>.tmp", written only under the lock: one left by a
// killed writer is replaced by the next. Readers rely on rename() and never see a half-written
// file.
#include "platform/com/registry_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "vantry/com_api.h"
#include "vantry/com_hosting.h"

namespace vantry::com {

namespace {

// A registry holds a few keys per class; anything this large is not one.
constexpr size_t kMaxRegistryBytes = 64u << 20;

// Closes a descriptor on scope exit.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting whether the close (and so the write-back) succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void SystemFailure(HRESULT status, const std::string& file, const char* what) {
  RegistryFailure(status, file, std::string(what) + ": " + std::strerror(errno));
}

// The file `path` finally names: symbolic links followed, even to a file that does not exist
// yet, so a link to a registry elsewhere is written where it points. A loop of links is left for
// open() to report (ELOOP).
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::vector<char> target(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) +
                             1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return path;
    const std::string next(target.data(), static_cast<size_t>(length));
    path = next.front() == '/' ? next : Folder(path) + "/" + next;
  }
  return path;
}

// Creates `folder` and its missing parents (mode 0755 less the umask: registries hold no
// secrets, and a machine-wide one must be readable by every user).
void MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      SystemFailure(REGDB_E_WRITEREGDB, part, "cannot create the folder");
    }
    if (slash == std::string::npos) break;
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

[[noreturn]] void TooLarge(HRESULT failure, const std::string& path) {
  RegistryFailure(failure, path,
                  "is larger than " + std::to_string(kMaxRegistryBytes >> 20) +
                      " MiB, too large for a registry");
}

// The file's bytes; nullopt when it does not exist. Opens without waiting (a FIFO never blocks)
// and refuses anything but a regular file of at most kMaxRegistryBytes (a device never ends).
std::optional<std::string> ReadFile(const std::string& path, HRESULT failure) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    SystemFailure(failure, path, "cannot open the file");
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) SystemFailure(failure, path, "cannot examine the file");
  if (!S_ISREG(status.st_mode)) RegistryFailure(failure, path, "is not a regular file");
  if (static_cast<size_t>(status.st_size) > kMaxRegistryBytes) TooLarge(failure, path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) SystemFailure(failure, path, "cannot read the file");
    if (got == 0) break;
    if (bytes.size() + static_cast<size_t>(got) > kMaxRegistryBytes) TooLarge(failure, path);
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

RegistryData Parse(const std::optional<std::string>& bytes, const std::string& path) {
  if (!bytes) return {};
  size_t bad_line = 0;
  std::optional<RegistryData> data = RegistryData::Parse(*bytes, &bad_line);
  if (!data) {
    RegistryFailure(REGDB_E_READREGDB, path,
                    "is damaged: line " + std::to_string(bad_line) +
                        " is neither a [key], a value of a key nor a ; comment (it is left "
                        "unchanged; mend or remove it)");
  }
  return std::move(*data);
}

RegistryData ReadOne(const std::string& path) {
  return Parse(ReadFile(path, REGDB_E_READREGDB), path);
}

// Writes `bytes` to "<path>.tmp" (replacing one a killed writer left), flushed, with the mode
// and owner of the file it replaces (a new file: 0644 less the umask), then renames it over
// `path` and flushes the folder. On failure the temporary file is removed and `path` is
// untouched. Called under the lock, so the temporary name is ours alone.
void ReplaceFile(const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".tmp";
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    SystemFailure(REGDB_E_WRITEREGDB, temp, "cannot remove the old temporary file");
  }
  FileDescriptor fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) SystemFailure(REGDB_E_WRITEREGDB, temp, "cannot create the temporary file");
  // Removes the temporary file and raises the failure with the errno that caused it.
  const auto abandon = [&temp](const std::string& file, const char* what) {
    const int cause = errno;
    ::unlink(temp.c_str());
    errno = cause;
    SystemFailure(REGDB_E_WRITEREGDB, file, what);
  };
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0) {
    // Only a privileged writer can give a file away; it keeps the owner's file the owner's. A
    // replacement that cannot keep the owner or the mode is not made.
    if ((::geteuid() == 0 && ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) ||
        ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
      abandon(temp, "cannot give the temporary file the owner and mode of the file it replaces");
    }
  }
  if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.Close()) {
    abandon(temp, "cannot write the temporary file");
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) abandon(path, "cannot replace the file");
  FileDescriptor folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

// The user's registry file; nullopt when the environment gives it no place.
std::optional<std::string> UserRegistryPath() {
  std::string path = Environment("COM_REGISTRY");
  if (!path.empty()) return path;
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') {
    const std::string home = Environment("HOME");
    if (home.empty()) return std::nullopt;
    config = home + "/.config";
  }
  return config + "/vantry-com/registry";
}

}  // namespace

void RegistryFailure(HRESULT status, const std::string& file, const std::string& cause) {
  const UniqueBstr source(NewBstrFromUtf8("component registry " + file));
  const UniqueBstr description(NewBstrFromUtf8(cause));
  ComSetErrorInfo(IID_NULL, source.get(), description.get(), nullptr, 0);
  Fail(status);
}

std::string ReadPlaces() {
  const std::optional<std::string> user = UserRegistryPath();
  std::string system = RegistryPath(COM_REG_SYSTEM);
  if (!user) return system;
  return ResolveLinks(*user) == ResolveLinks(system) ? *user : *user + " or " + system;
}

std::string RegistryPath(ComRegScope scope) {
  if (scope == COM_REG_SYSTEM) {
    std::string path = Environment("COM_SYSTEM_REGISTRY");
    return path.empty() ? VANTRY_SYSTEM_REGISTRY : path;
  }
  std::optional<std::string> path = UserRegistryPath();
  if (!path) {
    RegistryFailure(E_FAIL, "of this user",
                    "has no place: none of COM_REGISTRY, XDG_CONFIG_HOME and HOME is set");
  }
  return std::move(*path);
}

RegistryData ReadRegistry(ComRegScope scope) {
  if (scope != COM_REG_ALL) return ReadOne(RegistryPath(scope));
  const std::string system = ResolveLinks(RegistryPath(COM_REG_SYSTEM));
  // A process without a home (a service, `env -i`) still sees the machine's classes.
  const std::optional<std::string> user_path = UserRegistryPath();
  if (!user_path) return ReadOne(system);
  const std::string user = ResolveLinks(*user_path);
  RegistryData data = ReadOne(user);
  if (system != user) data.MergeUnder(ReadOne(system));
  return data;
}

std::optional<std::string> LookUp(std::string_view key, std::string_view name) {
  const std::string system = ResolveLinks(RegistryPath(COM_REG_SYSTEM));
  if (const std::optional<std::string> user_path = UserRegistryPath()) {
    const std::string user = ResolveLinks(*user_path);
    const RegistryData data = ReadOne(user);
    // A key of the user's hides the machine's: then the machine's file has nothing to add.
    if (data.HasKey(key) || user == system) return data.GetValue(key, name);
  }
  return ReadOne(system).GetValue(key, name);
}

namespace {

// How long a registration waits for the lock: far longer than any registration holds it.
constexpr std::chrono::seconds kLockWait{10};

// Takes the exclusive lock of the open lock file `fd`, trying again for up to kLockWait: a
// registration behind a lock another process keeps fails with its reason rather than wait for
// ever.
void LockExclusively(int fd, const std::string& lock_path) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) SystemFailure(REGDB_E_WRITEREGDB, lock_path, "cannot lock the file");
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      RegistryFailure(REGDB_E_WRITEREGDB, lock_path,
                      "is locked by another process (waited " + std::to_string(kLockWait.count()) +
                          " s for it); nothing was changed");
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

void UpdateRegistry(const std::function<void(RegistryData&)>& edit) {
  // A link is written through, so the file it names stays the registry; its lock is that file's.
  const std::string path = ResolveLinks(RegistryPath(COM_REG_USER));
  // Checked before the lock file is made beside it (no "/dev/zero.lock").
  struct stat existing;
  const bool existing_ok = ::stat(path.c_str(), &existing) == 0;
  if (!existing_ok) {
    if (errno != ENOENT) SystemFailure(REGDB_E_WRITEREGDB, path, "cannot examine the file");
  } else if (!S_ISREG(existing.st_mode)) {
    RegistryFailure(REGDB_E_WRITEREGDB, path, "is not a regular file");
  }
  MakeFolders(Folder(path));
  // Only those who may write the registry may open its lock file: anyone who could open it could
  // hold its lock. It is opened for writing, so a lock file of an older build that others may
  // read serves only its writers too, and is narrowed when it is this user's.
  const std::string lock_path = path + ".lock";
  const mode_t writers = existing_ok ? existing.st_mode & 0222 : 0200;
  const mode_t lock_mode = writers | (writers << 1);
  FileDescriptor lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, lock_mode));
  if (lock.get() < 0) SystemFailure(REGDB_E_WRITEREGDB, lock_path, "cannot open the lock file");
  struct stat lock_info;
  if (::fstat(lock.get(), &lock_info) == 0 && lock_info.st_uid == ::geteuid() &&
      (lock_info.st_mode & 07777) != lock_mode) {
    ::fchmod(lock.get(), lock_mode);
  }
  LockExclusively(lock.get(), lock_path);
  RegistryData data = Parse(ReadFile(path, REGDB_E_WRITEREGDB), path);
  edit(data);
  ReplaceFile(path, data.Serialize());
}  // the lock goes with the descriptor

namespace {

std::string_view Text(const char* text) { return text != nullptr ? text : ""; }

bool KnownScope(ComRegScope scope) {
  return scope == COM_REG_ALL || scope == COM_REG_USER || scope == COM_REG_SYSTEM;
}

// A copy of `text` in memory freed with CoTaskMemFree.
char* TaskCopy(std::string_view text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  return copy;
}

}  // namespace

}  // namespace vantry::com

extern "C" {

HRESULT ComRegApply(const ComRegEdit* edits, size_t count) {
  using namespace vantry::com;
  if (edits == nullptr && count > 0) return E_INVALIDARG;
  for (size_t i = 0; i < count; ++i) {
    const ComRegEdit& e = edits[i];
    const bool known =
        e.op == COM_REG_SET_VALUE || e.op == COM_REG_DELETE_VALUE || e.op == COM_REG_DELETE_TREE;
    if (!known || !RegistryData::ValidKey(Text(e.key)) || !RegistryData::ValidName(Text(e.name))) {
      return E_INVALIDARG;
    }
  }
  return Guard([&] {
    UpdateRegistry([&](RegistryData& data) {
      for (size_t i = 0; i < count; ++i) {
        const ComRegEdit& e = edits[i];
        switch (e.op) {
          case COM_REG_SET_VALUE:
            data.SetValue(e.key, Text(e.name), Text(e.value));
            break;
          case COM_REG_DELETE_VALUE:
            data.DeleteValue(e.key, Text(e.name));
            break;
          case COM_REG_DELETE_TREE:
            data.DeleteTree(e.key);
            break;
        }
      }
    });
    return S_OK;
  });
}

HRESULT ComRegSetValue(const char* key, const char* name, const char* value) {
  const ComRegEdit edit = {COM_REG_SET_VALUE, key, name, value};
  return ComRegApply(&edit, 1);
}

HRESULT ComRegDeleteTree(const char* key) {
  using namespace vantry::com;
  if (!RegistryData::ValidKey(Text(key))) return E_INVALIDARG;
  return Guard([&] {
    bool existed = false;
    UpdateRegistry([&](RegistryData& data) { existed = data.DeleteTree(key); });
    return existed ? S_OK : S_FALSE;
  });
}

HRESULT ComRegGetScopeValue(ComRegScope scope, const char* key, const char* name, char** value) {
  using namespace vantry::com;
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (!KnownScope(scope) || !RegistryData::ValidKey(Text(key)) ||
      !RegistryData::ValidName(Text(name))) {
    return E_INVALIDARG;
  }
  return Guard([&] {
    const std::optional<std::string> found = scope == COM_REG_ALL
                                                 ? LookUp(key, Text(name))
                                                 : ReadRegistry(scope).GetValue(key, Text(name));
    if (!found) return REGDB_E_KEYMISSING;
    *value = TaskCopy(*found);
    return S_OK;
  });
}

HRESULT ComRegGetValue(const char* key, const char* name, char** value) {
  return ComRegGetScopeValue(COM_REG_ALL, key, name, value);
}

HRESULT ComRegEnumScopeKeys(ComRegScope scope, const char* key, char*** names, size_t* count) {
  using namespace vantry::com;
  if (names == nullptr || count == nullptr) return E_POINTER;
  *names = nullptr;
  *count = 0;
  const std::string_view parent = Text(key);
  if (!KnownScope(scope) || (!parent.empty() && !RegistryData::ValidKey(parent))) {
    return E_INVALIDARG;
  }
  return Guard([&] {
    const std::vector<std::string> found = ReadRegistry(scope).SubKeys(parent);
    if (found.empty()) return S_OK;
    // One block: the pointer table, then the texts.
    size_t bytes = found.size() * sizeof(char*);
    for (const std::string& name : found) bytes += name.size() + 1;
    auto* block = static_cast<char**>(CoTaskMemAlloc(bytes));
    if (block == nullptr) return E_OUTOFMEMORY;
    char* text = reinterpret_cast<char*>(block + found.size());
    for (size_t i = 0; i < found.size(); ++i) {
      block[i] = text;
      std::memcpy(text, found[i].c_str(), found[i].size() + 1);
      text += found[i].size() + 1;
    }
    *names = block;
    *count = found.size();
    return S_OK;
  });
}

HRESULT ComRegEnumKeys(const char* key, char*** names, size_t* count) {
  return ComRegEnumScopeKeys(COM_REG_ALL, key, names, count);
}

HRESULT ComRegGetScopePath(ComRegScope scope, char** path) {
  using namespace vantry::com;
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  if (!KnownScope(scope)) return E_INVALIDARG;
  return Guard([&] {
    *path = TaskCopy(RegistryPath(scope));
    return S_OK;
  });
}

HRESULT ComRegGetPath(char** path) { return ComRegGetScopePath(COM_REG_USER, path); }

}  // extern "C"
