/* The call recorder: a library preloaded (LD_PRELOAD) into a saving program that records the
 * file-system calls it makes in one folder, with the bytes written, as the call log of
 * call_log_format.h. Test code only, never linked into a product. Each call and its record happen
 * under one lock, so the log keeps the calls' order even when threads write. Written in C, so
 * its definitions meet the C library's declarations exactly. */
#undef _FORTIFY_SOURCE /* its inline wrappers of open would hide our definitions */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tests/crash_states/call_log_format.h"

/* These types repeat the C library's own signatures, so a call through `real` passes its arguments
   as the real function expects. The open call stays variadic because its mode is a variadic
   argument there too. */
typedef int (*OpenAtCall)(int, const char*, int, ...);
typedef ssize_t (*WriteCall)(int, const void*, size_t);
typedef ssize_t (*PwriteCall)(int, const void*, size_t, off_t);
typedef ssize_t (*WritevCall)(int, const struct iovec*, int);
typedef ssize_t (*PwritevCall)(int, const struct iovec*, int, off_t);
typedef ssize_t (*Pwritev2Call)(int, const struct iovec*, int, off_t, int);
typedef int (*FtruncateCall)(int, off_t);
typedef int (*TruncateCall)(const char*, off_t);
typedef int (*FallocateCall)(int, int, off_t, off_t);
typedef int (*PosixFallocateCall)(int, off_t, off_t);
/* One type serves the calls that take just a descriptor, which lets RecordedFlush be handed either
   real.fsync or real.fdatasync. */
typedef int (*FdCall)(int);
typedef void (*SyncCall)(void);
typedef int (*RenameAtCall)(int, const char*, int, const char*, unsigned);
typedef int (*LinkAtCall)(int, const char*, int, const char*, int);
typedef int (*UnlinkAtCall)(int, const char*, int);
typedef int (*MkdirAtCall)(int, const char*, mode_t);
typedef int (*SymlinkAtCall)(const char*, int, const char*);
typedef ssize_t (*CopyRangeCall)(int, off_t*, int, off_t*, size_t, unsigned);
typedef ssize_t (*SendfileCall)(int, int, off_t*, size_t);
typedef int (*FsetxattrCall)(int, const char*, const void*, size_t, int);
typedef int (*FremovexattrCall)(int, const char*);
typedef int (*SetxattrCall)(const char*, const char*, const void*, size_t, int);
typedef int (*RemovexattrCall)(const char*, const char*);

/* The definitions that come after this library's in lookup order, filled by Start. The recorder
   makes its own calls through them as well: going through a wrapper while `mutex` is held would
   lock it a second time and hang. */
static struct {
  OpenAtCall openat;
  WriteCall write;
  PwriteCall pwrite;
  WritevCall writev;
  PwritevCall pwritev;
  Pwritev2Call pwritev2;
  FtruncateCall ftruncate;
  TruncateCall truncate;
  FallocateCall fallocate;
  PosixFallocateCall posix_fallocate;
  FdCall fsync, fdatasync, syncfs, close;
  SyncCall sync;
  RenameAtCall renameat2;
  LinkAtCall linkat;
  UnlinkAtCall unlinkat;
  MkdirAtCall mkdirat;
  SymlinkAtCall symlinkat;
  CopyRangeCall copy_file_range;
  SendfileCall sendfile;
  FsetxattrCall fsetxattr;
  FremovexattrCall fremovexattr;
  SetxattrCall setxattr, lsetxattr;
  RemovexattrCall removexattr, lremovexattr;
} real;

/* A regular file named in the folder, by the descriptor the program holds it by. */
enum { kTrackedFds = 4096 };
/* Indexed by descriptor number and used under `mutex`. The device and inode are kept beside the
   flag because a number can pass to another file without the close wrapper seeing it; FileOf
   compares them before it believes an entry. */
static struct {
  dev_t device;
  ino_t inode;
  int known;
} files[kTrackedFds];

static pthread_once_t once = PTHREAD_ONCE_INIT;
/* A plain mutex, not a recursive one, so a wrapper may forward to another wrapper only before
   Enter or after Leave. */
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
/* Stays -1 when the recording is not set up; Enter then answers 0 and the wrappers just pass their
   calls on. */
static int log_fd = -1;
/* The folder is known by device and inode, not by its path, so a relative path, an absolute one or
   one through a symbolic link all match it. */
static dev_t folder_device;
static ino_t folder_inode;
static int drop_folder_flush;
/* The number of the flush to leave out, counted from 1. It stays 0 when none is asked for, which
   no count ever equals because the counters are raised before they are compared. */
static long drop_at;
/* Counts the flushes of the folder's files together, not per file: with files A and B flushed in
   turn, B's first flush is number 2. */
static long file_flushes;
static long folder_flushes;

/* Stores the address through memcpy because ISO C defines no conversion from an object pointer to
   a function pointer. A missing function stops the program here rather than at a later call
   through a null pointer. */
static void Resolve(void* out, const char* name) {
  void* found = dlsym(RTLD_NEXT, name); /* the C library's, or a sanitizer's in front of it */
  if (found == NULL) abort();
  memcpy(out, &found, sizeof found);
}

/* Runs once, under pthread_once. The functions are resolved before the environment is read,
   because the wrappers need them even when nothing is to be recorded. */
static void Start(void) {
  Resolve(&real.openat, "openat");
  Resolve(&real.write, "write");
  Resolve(&real.pwrite, "pwrite");
  Resolve(&real.writev, "writev");
  Resolve(&real.pwritev, "pwritev");
  Resolve(&real.pwritev2, "pwritev2");
  Resolve(&real.ftruncate, "ftruncate");
  Resolve(&real.truncate, "truncate");
  Resolve(&real.fallocate, "fallocate");
  Resolve(&real.posix_fallocate, "posix_fallocate");
  Resolve(&real.fsync, "fsync");
  Resolve(&real.fdatasync, "fdatasync");
  Resolve(&real.syncfs, "syncfs");
  Resolve(&real.close, "close");
  Resolve(&real.sync, "sync");
  Resolve(&real.renameat2, "renameat2");
  Resolve(&real.linkat, "linkat");
  Resolve(&real.unlinkat, "unlinkat");
  Resolve(&real.mkdirat, "mkdirat");
  Resolve(&real.symlinkat, "symlinkat");
  Resolve(&real.copy_file_range, "copy_file_range");
  Resolve(&real.sendfile, "sendfile");
  Resolve(&real.fsetxattr, "fsetxattr");
  Resolve(&real.fremovexattr, "fremovexattr");
  Resolve(&real.setxattr, "setxattr");
  Resolve(&real.lsetxattr, "lsetxattr");
  Resolve(&real.removexattr, "removexattr");
  Resolve(&real.lremovexattr, "lremovexattr");
  const char* folder = getenv(VANTRY_CRASH_FOLDER_ENV);
  const char* log = getenv(VANTRY_CRASH_LOG_ENV);
  struct stat info;
  /* Returning here leaves log_fd at -1: without a folder that exists and a log path, the program
     runs unrecorded. */
  if (folder == NULL || log == NULL || stat(folder, &info) != 0) return;
  folder_device = info.st_dev;
  folder_inode = info.st_ino;
  const char* drop = getenv(VANTRY_CRASH_DROP_ENV);
  /* "folder:2" sets drop_folder_flush to 1 and drop_at to 2, the folder's second flush; "file:1"
     sets them to 0 and 1. Any other word before the colon counts as a file. */
  if (drop != NULL && strchr(drop, ':') != NULL) {
    drop_folder_flush = strncmp(drop, "folder:", 7) == 0;
    drop_at = strtol(strchr(drop, ':') + 1, NULL, 10);
  }
  /* Must be the real openat: this library's own would wait on the pthread_once that is still
     running. O_TRUNC drops the log of an earlier run, and O_CLOEXEC keeps the descriptor from a
     program started by exec. */
  log_fd = real.openat(AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

/* Takes the lock and answers whether calls are recorded at all. */
static int Enter(void) {
  pthread_once(&once, Start);
  /* The lock is taken whatever the answer, so a caller must reach Leave on both paths, also when
     nothing is recorded. */
  pthread_mutex_lock(&mutex);
  return log_fd >= 0;
}

/* Puts errno back last, since the stat calls and log writes made in between may have changed it
   and the program must see the value its own call left. */
static void Leave(int saved_errno) {
  pthread_mutex_unlock(&mutex);
  errno = saved_errno;
}

/* Loops because a write may take only part of the bytes. The caller holds the lock, so a record's
   parts stay together in the log. */
static void Append(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = real.write(log_fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) abort(); /* a log with a gap would mislead the model */
    bytes += written;
    length -= (size_t)written;
  }
}

/* Appends one record: the line, then, for a write, the bytes and a newline. */
static void Record(const char* line, const void* bytes, size_t length) {
  /* The bytes go out raw and may contain newlines themselves, so a reader has to take their number
     from the line and cannot search for the end. NULL means a record without bytes; a non-null
     pointer with length 0 still adds the closing newline. */
  Append(line, strlen(line));
  Append("\n", 1);
  if (bytes != NULL) {
    Append(bytes, length);
    Append("\n", 1);
  }
}

/* Percent-encodes a name so that a space or newline in it cannot split the record: "a b" becomes
   "a%20b". The percent sign is encoded too, which keeps the text reversible. */
static void Encode(const char* name, char* out, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  size_t at = 0;
  /* Four bytes must be free before each step: three for an encoded character and one for the
     terminator. A buffer of 3 * NAME_MAX + 1 therefore holds the longest name with every byte
     encoded; text too long for its buffer is cut between characters, never inside a code. */
  for (const unsigned char* c = (const unsigned char*)name; *c != '\0' && at + 4 <= size; ++c) {
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
        *c == '.' || *c == '_' || *c == '~' || *c == '-') {
      out[at++] = (char)*c;
    } else {
      out[at++] = '%';
      out[at++] = kDigits[*c >> 4];
      out[at++] = kDigits[*c & 15];
    }
  }
  out[at] = '\0';
}

static int IsFolder(const struct stat* info) {
  return S_ISDIR(info->st_mode) && info->st_dev == folder_device && info->st_ino == folder_inode;
}

/* Copies the last component of `path` (relative to `dirfd`, as the *at calls read it) into
 * `name` and answers whether the folder holding it is the recorded folder. */
static int NameInFolder(int dirfd, const char* path, char name[NAME_MAX + 1]) {
  const char* slash = strrchr(path, '/');
  const char* last = slash == NULL ? path : slash + 1;
  /* A path that ends in a slash, "." or ".." gives no entry name of its own, so it is taken as not
     in the folder. */
  if (*last == '\0' || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) return 0;
  /* Has to come before the copy, as `name` has room for NAME_MAX characters and the terminator. */
  if (strlen(last) > NAME_MAX) return 0;
  strcpy(name, last);
  char parent[PATH_MAX + 32];
  const int length = slash == NULL ? 0 : (int)(slash - path);
  /* For "/x" the parent's length is 0, which would give an empty path, so the root is written out. */
  if (slash == path) {
    strcpy(parent, "/");
  } else if (dirfd == AT_FDCWD || path[0] == '/') {
    /* "a/b" gives the parent "a", and a bare "b" gives ".", the current folder. */
    snprintf(parent, sizeof parent, "%.*s", slash == NULL ? 1 : length, slash == NULL ? "." : path);
  } else {
    /* Reaches the parent through the descriptor's entry in /proc: with dirfd 7, "sub/b" gives
       "/proc/self/fd/7/sub", and "b" gives "/proc/self/fd/7/", the open folder itself. */
    snprintf(parent, sizeof parent, "/proc/self/fd/%d/%.*s", dirfd, length, path);
  }
  struct stat info;
  /* Only the parent is looked up, not the entry, so the answer is the same before the entry is
     made and after it is removed. stat follows links, so a parent reached through one still
     matches. */
  return stat(parent, &info) == 0 && IsFolder(&info);
}

/* The caller holds the lock and has taken `info` from this very descriptor. */
static void Remember(int fd, const struct stat* info) {
  if (fd < 0 || fd >= kTrackedFds) abort(); /* a descriptor past the table would go unrecorded */
  files[fd].device = info->st_dev;
  files[fd].inode = info->st_ino;
  files[fd].known = 1;
}

/* Writes "device:inode" of `fd`'s file into `id` when it is a regular file named in the folder
 * (found by its descriptor, or through its name where the C library opened it unseen). */
static int FileOf(int fd, char* id, size_t size) {
  struct stat info;
  /* Leaves out the log itself, and folders, pipes and sockets, which are not regular files. */
  if (fd < 0 || fd == log_fd || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  snprintf(id, size, "%ju:%ju", (uintmax_t)info.st_dev, (uintmax_t)info.st_ino);
  /* The quick path for a descriptor seen before. If its number now belongs to another file, the
     device or inode differs and the name is looked up afresh. */
  if (fd < kTrackedFds && files[fd].known && files[fd].device == info.st_dev &&
      files[fd].inode == info.st_ino) {
    return 1;
  }
  char link[64], target[PATH_MAX], name[NAME_MAX + 1];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return 0;
  /* readlink writes no terminator, which is why one byte of `target` was held back from it. */
  target[length] = '\0';
  if (!NameInFolder(AT_FDCWD, target, name)) return 0;
  /* Later calls on this descriptor then take the quick path, and its close gets recorded, as close
     looks only at remembered ones. */
  Remember(fd, &info);
  return 1;
}

static int RecordedOpen(int dirfd, const char* path, int flags, mode_t mode) {
  if (!Enter()) {
    Leave(errno);
    return real.openat(dirfd, path, flags, mode);
  }
  /* O_TMPFILE is several bits and shares one with O_DIRECTORY, so the whole mask is compared;
     testing for any bit would take a plain open of a folder for an unnamed file. */
  const int unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  char name[NAME_MAX + 1];
  const int in_folder = !unnamed && NameInFolder(dirfd, path, name);
  struct stat info;
  /* Looked up before the open, since afterwards the entry exists either way and a creation could
     not be told from an open. A symbolic link counts as an existing entry, even one that leads
     nowhere. */
  const int existed = in_folder && fstatat(dirfd, path, &info, AT_SYMLINK_NOFOLLOW) == 0;
  /* Made while the lock is held, so another thread's recorded call cannot create or remove the
     name between the lookup and the open. */
  const int fd = real.openat(dirfd, path, flags, mode);
  const int saved = errno;
  char line[3 * NAME_MAX + 128], encoded[3 * NAME_MAX + 1];
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    struct stat folder;
    /* With O_TMPFILE the path is the folder, not an entry in it, so it is the path itself that is
       compared with the recorded folder. */
    if (unnamed && fstatat(dirfd, path, &folder, 0) == 0 && IsFolder(&folder)) {
      Remember(fd, &info);
      snprintf(line, sizeof line, VANTRY_CALL_UNNAMED " %ju:%ju", (uintmax_t)info.st_dev,
               (uintmax_t)info.st_ino);
      Record(line, NULL, 0);
    } else if (in_folder) {
      /* Done even when no record follows: opening an existing file without O_TRUNC changes nothing
         on disk, but the later writes and the close need the descriptor. */
      Remember(fd, &info);
      Encode(name, encoded, sizeof encoded);
      if (!existed) {
        snprintf(line, sizeof line, VANTRY_CALL_CREATE " %s %ju:%ju", encoded,
                 (uintmax_t)info.st_dev, (uintmax_t)info.st_ino);
        Record(line, NULL, 0);
      } else if ((flags & O_TRUNC) != 0) {
        /* Opening an existing file with O_TRUNC empties it, so it is logged as a truncation to
           length 0. A new file is already empty and needs only its creation record. */
        snprintf(line, sizeof line, VANTRY_CALL_TRUNCATE " %ju:%ju 0", (uintmax_t)info.st_dev,
                 (uintmax_t)info.st_ino);
        Record(line, NULL, 0);
      }
    }
  }
  Leave(saved);
  return fd;
}

/* Reads the variadic mode only when the flags say that one was passed; reading an argument that is
   not there is undefined behaviour. */
static mode_t ModeOf(int flags, va_list arguments) {
  const int needs_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return needs_mode ? (mode_t)va_arg(arguments, unsigned) : 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return RecordedOpen(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return RecordedOpen(dirfd, path, flags, mode);
}

/* On 64-bit Linux the "64" forms are the same calls under a second name. */
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

/* The forms a fortified build calls, by the C library's names.
 * NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming) */
int __open_2(const char* path, int flags);
int __open_2(const char* path, int flags) { return RecordedOpen(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags);
int __open64_2(const char* path, int flags) { return RecordedOpen(AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags) {
  return RecordedOpen(dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags) {
  return RecordedOpen(dirfd, path, flags, 0);
}
/* NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming) */

int creat(const char* path, mode_t mode) {
  /* By definition the same as open with these three flags, so it takes the same path and yields a
     creation or a truncation record. */
  return RecordedOpen(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
  return RecordedOpen(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

/* The bytes a vectored write wrote: the first `length` bytes of its pieces. */
static char* Gathered(const struct iovec* pieces, int count, size_t length) {
  /* malloc(0) may return NULL, which would look like a failure, so at least one byte is asked for.
     The caller frees the result. */
  char* bytes = malloc(length == 0 ? 1 : length);
  if (bytes == NULL) abort();
  size_t at = 0;
  for (int i = 0; i < count && at < length; ++i) {
    /* Stops at the bytes really written: for pieces of 4 and 6 bytes and a length of 7 it takes 4,
       then 3. */
    const size_t take = pieces[i].iov_len < length - at ? pieces[i].iov_len : length - at;
    memcpy(bytes + at, pieces[i].iov_base, take);
    at += take;
  }
  return bytes;
}

/* The kinds of write: at the descriptor's offset, or at a given one; one buffer, or pieces. */
struct Write {
  int fd;
  const void* buffer;
  size_t length;
  /* NULL selects the single-buffer form, with `buffer` and `length`; otherwise the write is made
     of `count` pieces and those two are unused. */
  const struct iovec* pieces;
  int count;
  off_t offset; /* -1: the descriptor's offset */
  int flags;    /* pwritev2's */
};

static ssize_t CallWrite(const struct Write* w) {
  if (w->pieces == NULL) {
    return w->offset < 0 ? real.write(w->fd, w->buffer, w->length)
                         : real.pwrite(w->fd, w->buffer, w->length, w->offset);
  }
  /* Only a call with flags needs pwritev2; without them the older calls do the same. An offset of
     -1 means the descriptor's own offset to pwritev2 as well, so it is passed on unchanged. */
  if (w->flags != 0) return real.pwritev2(w->fd, w->pieces, w->count, w->offset, w->flags);
  return w->offset < 0 ? real.writev(w->fd, w->pieces, w->count)
                       : real.pwritev(w->fd, w->pieces, w->count, w->offset);
}

static ssize_t RecordedWrite(const struct Write* w) {
  char id[64];
  /* Either test failing leaves the lock held, so both cases share the Leave below, and the write
     is then made without the lock. */
  if (!Enter() || !FileOf(w->fd, id, sizeof id)) {
    Leave(errno);
    return CallWrite(w);
  }
  off_t at = w->offset;
  if (at < 0) {
    struct stat info;
    /* Must be worked out before the write moves the offset. In append mode the kernel writes at
       the end of the file whatever the offset is: 5 bytes appended to a 10-byte file are logged at
       10. Both ways give -1 on failure. */
    at = (fcntl(w->fd, F_GETFL) & O_APPEND) != 0 ? (fstat(w->fd, &info) == 0 ? info.st_size : -1)
                                                 : lseek(w->fd, 0, SEEK_CUR);
  }
  /* Made under the lock so that another recorded write cannot move the offset or the end of the
     file after it was read. */
  const ssize_t written = CallWrite(w);
  const int saved = errno;
  char line[160];
  if (written > 0 && at < 0) {
    /* The bytes cannot be placed in the file, so the log says so rather than give a wrong offset. */
    Record(VANTRY_CALL_UNSUPPORTED " write-at-an-unknown-offset", NULL, 0);
  } else if (written > 0) {
    /* Logs the count the call returned, not the one asked for: if 3 of 8 bytes were written, the
       record has length 3 and just those bytes. A failed or empty write leaves no record. */
    snprintf(line, sizeof line, VANTRY_CALL_WRITE " %s %jd %zd", id, (intmax_t)at, written);
    if (w->pieces == NULL) {
      Record(line, w->buffer, (size_t)written);
    } else {
      char* bytes = Gathered(w->pieces, w->count, (size_t)written);
      Record(line, bytes, (size_t)written);
      free(bytes);
    }
  }
  Leave(saved);
  return written;
}

ssize_t write(int fd, const void* buffer, size_t length) {
  /* The -1 asks for the descriptor's own offset, which RecordedWrite then looks up. */
  const struct Write w = {fd, buffer, length, NULL, 0, -1, 0};
  return RecordedWrite(&w);
}
ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  const struct Write w = {fd, buffer, length, NULL, 0, offset, 0};
  return RecordedWrite(&w);
}
ssize_t pwrite64(int fd, const void* buffer, size_t length, off_t offset) {
  /* Forwards before any lock is taken, so the write is locked and recorded once. */
  return pwrite(fd, buffer, length, offset);
}
ssize_t writev(int fd, const struct iovec* pieces, int count) {
  const struct Write w = {fd, NULL, 0, pieces, count, -1, 0};
  return RecordedWrite(&w);
}
ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  const struct Write w = {fd, NULL, 0, pieces, count, offset, 0};
  return RecordedWrite(&w);
}
ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off_t offset) {
  return pwritev(fd, pieces, count, offset);
}
ssize_t pwritev2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
  const struct Write w = {fd, NULL, 0, pieces, count, offset, flags};
  return RecordedWrite(&w);
}
ssize_t pwritev64v2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
  return pwritev2(fd, pieces, count, offset, flags);
}

/* A call on a descriptor's file that returns 0 on success, recorded as `line_format` with the
 * file's id. */
#define VANTRY_FILE_CALL(call, line_format, ...)                 \
  do {                                                           \
    char id[64], line[200];                                      \
    if (!Enter() || !FileOf(fd, id, sizeof id)) {                \
      Leave(errno);                                              \
      return call;                                               \
    }                                                            \
    const int result = call;                                     \
    const int saved = errno;                                     \
    if (result == 0) {                                           \
      snprintf(line, sizeof line, line_format, id, __VA_ARGS__); \
      Record(line, NULL, 0);                                     \
    }                                                            \
    Leave(saved);                                                \
    return result;                                               \
  } while (0)

int ftruncate(int fd, off_t length) {
  /* The macro returns from this function on every path, so nothing placed after it would run. A
     failed call leaves no record. */
  VANTRY_FILE_CALL(real.ftruncate(fd, length), VANTRY_CALL_TRUNCATE " %s %jd", (intmax_t)length);
}
int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int fallocate(int fd, int mode, off_t offset, off_t length) {
  VANTRY_FILE_CALL(real.fallocate(fd, mode, offset, length), VANTRY_CALL_FALLOCATE " %s %d %jd %jd",
                   mode, (intmax_t)offset, (intmax_t)length);
}
int fallocate64(int fd, int mode, off_t offset, off_t length) {
  return fallocate(fd, mode, offset, length);
}
int posix_fallocate(int fd, off_t offset, off_t length) {
  /* posix_fallocate returns its error number instead of setting errno, but 0 still means success,
     so the macro's test holds. It has no mode, so the record is that of fallocate with mode 0. */
  VANTRY_FILE_CALL(real.posix_fallocate(fd, offset, length), VANTRY_CALL_FALLOCATE " %s 0 %jd %jd",
                   (intmax_t)offset, (intmax_t)length);
}
int posix_fallocate64(int fd, off_t offset, off_t length) {
  return posix_fallocate(fd, offset, length);
}

int truncate(const char* path, off_t length) {
  char name[NAME_MAX + 1];
  if (!Enter() || !NameInFolder(AT_FDCWD, path, name)) {
    Leave(errno);
    return real.truncate(path, length);
  }
  const int result = real.truncate(path, length);
  const int saved = errno;
  struct stat info;
  /* There is no descriptor to take the id from, so it is read through the path once the call has
     succeeded. */
  if (result == 0 && stat(path, &info) == 0) {
    char line[160];
    snprintf(line, sizeof line, VANTRY_CALL_TRUNCATE " %ju:%ju %jd", (uintmax_t)info.st_dev,
             (uintmax_t)info.st_ino, (intmax_t)length);
    Record(line, NULL, 0);
  }
  Leave(saved);
  return result;
}
int truncate64(const char* path, off_t length) { return truncate(path, length); }

/* fsync and fdatasync: a flush of the folder or of a file named in it, or the one to leave out. */
static int RecordedFlush(int fd, FdCall call) {
  char id[64], line[100];
  struct stat info;
  if (!Enter()) {
    Leave(errno);
    return call(fd);
  }
  /* The folder is tested first because FileOf accepts regular files only and would turn it away. */
  const int folder = fstat(fd, &info) == 0 && IsFolder(&info);
  if (!folder && !FileOf(fd, id, sizeof id)) {
    Leave(errno);
    return call(fd);
  }
  /* Counted before the call, so a flush that fails, or is left out, still uses up its number and
     the later ones keep theirs. */
  const long count = folder ? ++folder_flushes : ++file_flushes;
  /* Both the kind and the number must match: with "folder:1" the first file flush also has count
     1, but its `folder` is 0 and it goes through. */
  if (folder == drop_folder_flush && count == drop_at) {
    Leave(errno);
    /* The program is told the flush succeeded and goes on as usual, while the log has no record of
       it, so the replay treats the changes as still unflushed. */
    return 0;
  }
  const int result = call(fd);
  const int saved = errno;
  /* Only a flush that succeeded is logged, since a failed one gives no promise that anything is
     durable. */
  if (result == 0 && folder) Record(VANTRY_CALL_FOLDER_FLUSH, NULL, 0);
  if (result == 0 && !folder) {
    snprintf(line, sizeof line, VANTRY_CALL_FLUSH " %s", id);
    Record(line, NULL, 0);
  }
  Leave(saved);
  return result;
}

int fsync(int fd) {
  /* Needed here although Enter does the same: real.fsync is read as an argument before Enter runs,
     and on the program's first call it would still be null. */
  pthread_once(&once, Start);
  return RecordedFlush(fd, real.fsync);
}
int fdatasync(int fd) {
  pthread_once(&once, Start);
  return RecordedFlush(fd, real.fdatasync);
}

int syncfs(int fd) {
  struct stat info;
  const int active = Enter();
  const int result = real.syncfs(fd);
  const int saved = errno;
  /* Any descriptor on the folder's file system will do, even one of a file elsewhere, because
     syncfs writes out the whole file system. */
  if (active && result == 0 && fstat(fd, &info) == 0 && info.st_dev == folder_device) {
    Record(VANTRY_CALL_SYNC, NULL, 0);
  }
  Leave(saved);
  return result;
}

void sync(void) {
  const int active = Enter();
  real.sync();
  /* sync returns nothing to check, so it is logged whenever the recording is on. */
  if (active) Record(VANTRY_CALL_SYNC, NULL, 0);
  Leave(errno);
}

int close(int fd) {
  char id[64], line[100];
  const int active = Enter();
  /* The id must be read before the close, after which the descriptor no longer leads to the file. */
  const int tracked =
      active && fd >= 0 && fd < kTrackedFds && files[fd].known && FileOf(fd, id, sizeof id);
  /* Cleared before the real close and under the lock, so an open in another thread that gets the
     same number cannot have its new entry wiped. */
  if (fd >= 0 && fd < kTrackedFds) files[fd].known = 0;
  const int result = real.close(fd);
  const int saved = errno;
  /* Logged whatever close returned, since Linux gives the descriptor up even when it reports an
     error. */
  if (tracked) {
    snprintf(line, sizeof line, VANTRY_CALL_CLOSE " %s", id);
    Record(line, NULL, 0);
  }
  Leave(saved);
  return result;
}

static int RecordedRename(int from_dir, const char* from, int to_dir, const char* to,
                          unsigned flags) {
  char old_name[NAME_MAX + 1], new_name[NAME_MAX + 1];
  const int active = Enter();
  const int old_in = active && NameInFolder(from_dir, from, old_name);
  const int new_in = active && NameInFolder(to_dir, to, new_name);
  /* renameat2 with flags 0 acts as renameat, so the three public forms share this one call. */
  const int result = real.renameat2(from_dir, from, to_dir, to, flags);
  const int saved = errno;
  if (result == 0 && old_in && new_in) {
    char line[6 * NAME_MAX + 64], old_text[3 * NAME_MAX + 1], new_text[3 * NAME_MAX + 1];
    Encode(old_name, old_text, sizeof old_text);
    Encode(new_name, new_text, sizeof new_text);
    /* The flags are logged because they change the meaning: an exchange keeps both names, while a
       plain rename removes the old one. */
    snprintf(line, sizeof line, VANTRY_CALL_RENAME " %s %s %u", old_text, new_text, flags);
    Record(line, NULL, 0);
  } else if (result == 0 && (old_in || new_in)) {
    /* With one end outside the folder, a file would come from or go to a place the log does not
       follow. */
    Record(VANTRY_CALL_UNSUPPORTED " rename-across-folders", NULL, 0);
  }
  Leave(saved);
  return result;
}

int rename(const char* from, const char* to) {
  return RecordedRename(AT_FDCWD, from, AT_FDCWD, to, 0);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return RecordedRename(from_dir, from, to_dir, to, 0);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return RecordedRename(from_dir, from, to_dir, to, flags);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  char name[NAME_MAX + 1];
  const int active = Enter();
  const int in_folder = active && NameInFolder(to_dir, to, name);
  const int result = real.linkat(from_dir, from, to_dir, to, flags);
  const int saved = errno;
  struct stat info;
  /* The id is read through the new name after the call. A file opened unnamed and linked in later
     thus gets the same "device:inode" as in its unnamed record, which ties the two together. */
  if (result == 0 && in_folder && fstatat(to_dir, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    char line[3 * NAME_MAX + 96], encoded[3 * NAME_MAX + 1];
    Encode(name, encoded, sizeof encoded);
    snprintf(line, sizeof line, VANTRY_CALL_LINK " %s %ju:%ju", encoded, (uintmax_t)info.st_dev,
             (uintmax_t)info.st_ino);
    Record(line, NULL, 0);
  }
  Leave(saved);
  return result;
}
int link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

int unlinkat(int dirfd, const char* path, int flags) {
  char name[NAME_MAX + 1];
  const int active = Enter();
  const int in_folder = active && NameInFolder(dirfd, path, name);
  const int result = real.unlinkat(dirfd, path, flags);
  const int saved = errno;
  /* AT_REMOVEDIR marks the removal of a subfolder, which is logged as unsupported, not as an
     unlink. rmdir comes through here as well. */
  if (result == 0 && in_folder && (flags & AT_REMOVEDIR) != 0) {
    Record(VANTRY_CALL_UNSUPPORTED " remove-folder", NULL, 0);
  } else if (result == 0 && in_folder) {
    char line[3 * NAME_MAX + 32], encoded[3 * NAME_MAX + 1];
    Encode(name, encoded, sizeof encoded);
    snprintf(line, sizeof line, VANTRY_CALL_UNLINK " %s", encoded);
    Record(line, NULL, 0);
  }
  Leave(saved);
  return result;
}
int unlink(const char* path) { return unlinkat(AT_FDCWD, path, 0); }
int rmdir(const char* path) { return unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }

/* Calls the model cannot replay: made, and recorded when `made` and they touch the folder
 * (`touches`, evaluated after the call), so the check fails rather than miss them. */
#define VANTRY_UNSUPPORTED(type, call, made, touches, what) \
  do {                                                      \
    const int active = Enter();                             \
    const type result = call;                               \
    const int saved = errno;                                \
    if (active && (made) && (touches)) {                    \
      Record(VANTRY_CALL_UNSUPPORTED " " what, NULL, 0);    \
    }                                                       \
    Leave(saved);                                           \
    return result;                                          \
  } while (0)

int mkdirat(int dirfd, const char* path, mode_t mode) {
  char name[NAME_MAX + 1];
  /* `name` is only scratch space for NameInFolder. The test can run after the call because it
     looks up the parent folder, not the new entry. */
  VANTRY_UNSUPPORTED(int, real.mkdirat(dirfd, path, mode), result == 0,
                     NameInFolder(dirfd, path, name), "mkdir");
}
int mkdir(const char* path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }

int symlinkat(const char* target, int dirfd, const char* path) {
  char name[NAME_MAX + 1];
  VANTRY_UNSUPPORTED(int, real.symlinkat(target, dirfd, path), result == 0,
                     NameInFolder(dirfd, path, name), "symlink");
}
int symlink(const char* target, const char* path) { return symlinkat(target, AT_FDCWD, path); }

ssize_t copy_file_range(int from, off_t* from_offset, int to, off_t* to_offset, size_t length,
                        unsigned flags) {
  char id[64];
  /* Only the target matters, as reading from a file in the folder changes nothing there. The
     result is a byte count, so 0 means nothing was copied and nothing is logged. */
  VANTRY_UNSUPPORTED(ssize_t, real.copy_file_range(from, from_offset, to, to_offset, length, flags),
                     result > 0, FileOf(to, id, sizeof id), "copy_file_range");
}

ssize_t sendfile(int to, int from, off_t* offset, size_t length) {
  char id[64];
  VANTRY_UNSUPPORTED(ssize_t, real.sendfile(to, from, offset, length), result > 0,
                     FileOf(to, id, sizeof id), "sendfile");
}
ssize_t sendfile64(int to, int from, off_t* offset, size_t length) {
  return sendfile(to, from, offset, length);
}

/* Extended attributes set or removed on a file named in the folder, by its descriptor: the
 * attribute's name and, when set, its value. */
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  /* Linux limits an attribute's name to 255 bytes, and each may take three characters once
     encoded, so the name is never cut here. */
  char id[64], line[3 * 256 + 128], encoded[3 * 256 + 1];
  if (!Enter() || !FileOf(fd, id, sizeof id)) {
    Leave(errno);
    return real.fsetxattr(fd, name, value, size, flags);
  }
  const int result = real.fsetxattr(fd, name, value, size, flags);
  const int saved = errno;
  if (result == 0) {
    Encode(name, encoded, sizeof encoded);
    snprintf(line, sizeof line, VANTRY_CALL_SET_ATTRIBUTE " %s %s %zu", id, encoded, size);
    /* An empty value may come with a null pointer, which Record would take as a record without
       bytes; the empty string keeps the closing newline that follows a value. */
    Record(line, size == 0 ? "" : value, size);
  }
  Leave(saved);
  return result;
}

int fremovexattr(int fd, const char* name) {
  char id[64], line[3 * 256 + 128], encoded[3 * 256 + 1];
  if (!Enter() || !FileOf(fd, id, sizeof id)) {
    Leave(errno);
    return real.fremovexattr(fd, name);
  }
  const int result = real.fremovexattr(fd, name);
  const int saved = errno;
  if (result == 0) {
    Encode(name, encoded, sizeof encoded);
    snprintf(line, sizeof line, VANTRY_CALL_REMOVE_ATTRIBUTE " %s %s", id, encoded);
    /* Unlike a set, a removal has no value, so the line stands alone. */
    Record(line, NULL, 0);
  }
  Leave(saved);
  return result;
}

/* By path they are not replayed: a save that used them would go unchecked. */
int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  char in[NAME_MAX + 1];
  VANTRY_UNSUPPORTED(int, real.setxattr(path, name, value, size, flags), result == 0,
                     NameInFolder(AT_FDCWD, path, in), "setxattr-by-path");
}
int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  char in[NAME_MAX + 1];
  VANTRY_UNSUPPORTED(int, real.lsetxattr(path, name, value, size, flags), result == 0,
                     NameInFolder(AT_FDCWD, path, in), "setxattr-by-path");
}
int removexattr(const char* path, const char* name) {
  char in[NAME_MAX + 1];
  VANTRY_UNSUPPORTED(int, real.removexattr(path, name), result == 0,
                     NameInFolder(AT_FDCWD, path, in), "removexattr-by-path");
}
int lremovexattr(const char* path, const char* name) {
  char in[NAME_MAX + 1];
  VANTRY_UNSUPPORTED(int, real.lremovexattr(path, name), result == 0,
                     NameInFolder(AT_FDCWD, path, in), "removexattr-by-path");
}

/* Marks a moment of the run in the log: the save before it has returned to its caller. The
 * saver finds it by this name. NOLINTNEXTLINE(readability-identifier-naming) */
void vantry_crash_mark(const char* label);
void vantry_crash_mark(const char* label) {
  /* The lock puts the mark between whole records, so the calls logged before it are those that had
     finished by then. */
  if (Enter()) {
    char line[200], encoded[160];
    /* A label too long for the buffer is cut by Encode, and the line always has room for the
       result. */
    Encode(label, encoded, sizeof encoded);
    snprintf(line, sizeof line, VANTRY_CALL_MARK " %s", encoded);
    Record(line, NULL, 0);
  }
  Leave(errno);
}
