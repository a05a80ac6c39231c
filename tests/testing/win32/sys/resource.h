// The types tests/testing/file_size_limit.h names, for the Windows builds of the tests, which have
// no resource limits and no POSIX signals: FileSizeLimit cannot be set up there (its constructor
// raises), and the tests that need it are left out on Windows. Tests only.
#pragma once

using rlim_t = unsigned long long;

struct rlimit {
  rlim_t rlim_cur;
  rlim_t rlim_max;
};

struct sigaction {
  void (*sa_handler)(int);
};
