// Access lists as extended attribute values: a version word, then entries of tag, permissions
// and id, little-endian.
#include "tests/testing/access_list.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace vantry::testing {
namespace {

void Put(std::string* bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string AccessList(std::initializer_list<AccessEntry> entries) {
  std::string bytes;
  Put(&bytes, 2, 4);  // the format's version
  for (const AccessEntry& entry : entries) {
    Put(&bytes, entry.tag, 2);
    Put(&bytes, entry.perm, 2);
    Put(&bytes, entry.id, 4);
  }
  return bytes;
}

std::string Attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return "(" + std::string(std::strerror(errno)) + ")";
  value.resize(static_cast<std::size_t>(size));
  return value;
}

}  // namespace vantry::testing
