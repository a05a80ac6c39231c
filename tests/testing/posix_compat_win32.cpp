// mkdtemp and mkfifo for the Windows builds of the tests.
#include "tests/testing/posix_compat_win32.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

// Provides two POSIX calls on Windows: mkdtemp fills the six closing X's with pseudo-random
// characters and creates that folder, while mkfifo just fails.
extern "C" char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned seed = static_cast<unsigned>(::GetTickCount()) ^ ::GetCurrentProcessId();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (std::size_t i = length - 6; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The array's size includes the closing null; less one, 36 characters remain.
      pattern[i] = kLetters[(seed >> 16) % (sizeof kLetters - 1)];
    }
    if (::CreateDirectoryA(pattern, nullptr)) return pattern;
    // A name already taken is the one error worth another try.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  errno = EEXIST;
  return nullptr;
}

extern "C" int mkfifo(const char*, mode_t) {
  errno = ENOSYS;
  return -1;
}
