// The scratch folder and file helpers of the fuzz targets.
#include "fuzz/scratch.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantry::fuzz {
namespace {

// Held as a function-local static in ScratchFile, so its destructor runs at normal exit but not
// after Broken, whose abort skips static destructors and leaves the folder behind.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    // mkdtemp overwrites the six X's in place, so it needs a mutable string, and path is taken
    // only after the call.
    std::string pattern = (base / "vantry-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Broken("cannot create a scratch folder");
    path = pattern;
  }
  ~ScratchFolder() {
    // The error_code overload reports a failed removal without throwing; an exception leaving this
    // destructor would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

std::string ScratchFile(const std::string& name) {
  static const ScratchFolder folder;
  return (folder.path / name).string();
}

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // This one check covers a failed open, write or flush, since the stream's error state persists.
  if (!out.flush()) Broken("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Broken("cannot read " + path);
  std::ostringstream content;
  // An empty file sets failbit on content, yet str() still returns "".
  content << in.rdbuf();
  return content.str();
}

void Broken(const std::string& what) {
  std::fprintf(stderr, "broken property: %s\n", what.c_str());
  std::abort();
}

}  // namespace vantry::fuzz
