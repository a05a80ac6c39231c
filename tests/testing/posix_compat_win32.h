// The few POSIX calls the shared tests use, for their Windows builds (forced in with -include):
// mkdtemp makes the test folders; geteuid answers 0, so tests of POSIX permission bits skip as
// they do for root; mkfifo fails, as Windows has no named pipes in the file system. Tests only.
#pragma once

#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

extern "C" {
char* mkdtemp(char* pattern);
int mkfifo(const char* path, mode_t mode);
}
inline int geteuid() { return 0; }
// Folder paths are wide on Windows; the permission bits are mostly ignored there.
inline int chmod(const wchar_t* path, int mode) { return _wchmod(path, mode); }
