// The registry file: location, lock, read and atomic replacement, and the exported ComReg* calls.
// Part of platform/com. Writers serialise on flock() of "<file>.lock" (one open file description
// per transaction, so threads of one process exclude each other too); readers rely on rename()
// and never see a half-written file.
#include "platform/com/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/com/boundary.h"
#include "vantry/com_api.h"
#include "vantry/com_registry.h"

namespace vantry::com {

namespace {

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

// Creates `folder` and its missing parents (mode 0700 for the ones made here).
void MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) Fail(REGDB_E_WRITEREGDB);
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

// The file's bytes; nullopt when it does not exist. Fails with `failure` on another error.
std::optional<std::string> ReadFile(const std::string& path, HRESULT failure) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail(failure);
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(failure);
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

RegistryData Parse(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  std::optional<RegistryData> data = RegistryData::Parse(*bytes);
  if (!data) Fail(REGDB_E_READREGDB);
  return std::move(*data);
}

// Writes `bytes` to a new temporary file beside `path`, flushed, then renames it over `path`
// and flushes the folder. On failure the temporary file is removed and `path` is untouched.
void ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string temp = path + ".XXXXXX";
  FileDescriptor fd(::mkstemp(temp.data()));
  if (fd.get() < 0) Fail(REGDB_E_WRITEREGDB);
  const bool ok = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), bytes) &&
                  ::fsync(fd.get()) == 0 && fd.Close() && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    Fail(REGDB_E_WRITEREGDB);
  }
  FileDescriptor folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace

std::string RegistryPath() {
  std::string path = Environment("COM_REGISTRY");
  if (!path.empty()) return path;
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') {
    const std::string home = Environment("HOME");
    if (home.empty()) Fail(E_FAIL);
    config = home + "/.config";
  }
  return config + "/vantry-com/registry";
}

RegistryData ReadRegistry() { return Parse(ReadFile(RegistryPath(), REGDB_E_READREGDB)); }

void UpdateRegistry(const std::function<void(RegistryData&)>& edit) {
  const std::string path = RegistryPath();
  MakeFolders(Folder(path));
  FileDescriptor lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) Fail(REGDB_E_WRITEREGDB);
  int locked;
  do {
    locked = ::flock(lock.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) Fail(REGDB_E_WRITEREGDB);
  // A link is written through, so the file it names stays the registry.
  std::string target = path;
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (real != nullptr) target = real.get();
  RegistryData data = Parse(ReadFile(target, REGDB_E_WRITEREGDB));
  edit(data);
  ReplaceFile(target, data.Serialize());
}  // the lock goes with the descriptor

namespace {

std::string_view Text(const char* text) { return text != nullptr ? text : ""; }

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

HRESULT ComRegGetValue(const char* key, const char* name, char** value) {
  using namespace vantry::com;
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (!RegistryData::ValidKey(Text(key)) || !RegistryData::ValidName(Text(name))) {
    return E_INVALIDARG;
  }
  return Guard([&] {
    const std::optional<std::string> found = ReadRegistry().GetValue(key, Text(name));
    if (!found) return REGDB_E_KEYMISSING;
    *value = TaskCopy(*found);
    return S_OK;
  });
}

HRESULT ComRegEnumKeys(const char* key, char*** names, size_t* count) {
  using namespace vantry::com;
  if (names == nullptr || count == nullptr) return E_POINTER;
  *names = nullptr;
  *count = 0;
  const std::string_view parent = Text(key);
  if (!parent.empty() && !RegistryData::ValidKey(parent)) return E_INVALIDARG;
  return Guard([&] {
    const std::vector<std::string> found = ReadRegistry().SubKeys(parent);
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

HRESULT ComRegGetPath(char** path) {
  using namespace vantry::com;
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  return Guard([&] {
    *path = TaskCopy(RegistryPath());
    return S_OK;
  });
}

}  // extern "C"
