// PathFileExistsA over stat(), which follows links, so a dangling link counts as missing.
#include "platform/shell/path.h"

#include <sys/stat.h>

namespace vantry::shell {

int PathFileExistsA(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  struct stat info {};
  return ::stat(path, &info) == 0 ? 1 : 0;
}

}  // namespace vantry::shell
