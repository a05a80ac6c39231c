/* The call log's words, shared by the recorder (C, recorder.c) and its reader (call_log.h).
 * Test code only. A log is a sequence of records, one line each, fields split by one space:
 *
 *   create NAME FILE        NAME made in the folder for the new file FILE (open with O_CREAT)
 *   unnamed FILE            FILE made with no name in the folder (O_TMPFILE)
 *   write FILE OFFSET N     N bytes written at OFFSET; the line is followed by the N bytes and "\n"
 *   truncate FILE LENGTH    FILE cut or extended to LENGTH (ftruncate, truncate, O_TRUNC)
 *   fallocate FILE MODE OFFSET LENGTH
 *   setxattr FILE NAME N    the extended attribute NAME of FILE set to N bytes, which follow
 *                           the line, then "\n" (fsetxattr)
 *   removexattr FILE NAME   the extended attribute NAME of FILE removed (fremovexattr)
 *   flush FILE              fsync or fdatasync of FILE returned 0
 *   folder-flush            fsync of the folder returned 0
 *   sync                    syncfs or sync: everything durable
 *   link NAME FILE          NAME now names FILE (link, linkat, /proc/self/fd of an unnamed file)
 *   rename FROM TO FLAGS    rename, renameat, renameat2 within the folder
 *   unlink NAME             NAME removed
 *   close FILE              a descriptor of FILE closed
 *   mark LABEL              the recorded program's own note (a save returned)
 *   unsupported WHAT        a call the model cannot replay, made in the folder
 *
 * FILE is "device:inode"; NAME and LABEL are bytes with every byte other than [A-Za-z0-9._~-]
 * written as %XX. Only calls that succeeded and touch the folder or a file named in it are kept.
 */
#pragma once

#define VANTRY_CALL_CREATE "create"
#define VANTRY_CALL_UNNAMED "unnamed"
#define VANTRY_CALL_WRITE "write"
#define VANTRY_CALL_TRUNCATE "truncate"
#define VANTRY_CALL_FALLOCATE "fallocate"
#define VANTRY_CALL_SET_ATTRIBUTE "setxattr"
#define VANTRY_CALL_REMOVE_ATTRIBUTE "removexattr"
#define VANTRY_CALL_FLUSH "flush"
#define VANTRY_CALL_FOLDER_FLUSH "folder-flush"
#define VANTRY_CALL_SYNC "sync"
#define VANTRY_CALL_LINK "link"
#define VANTRY_CALL_RENAME "rename"
#define VANTRY_CALL_UNLINK "unlink"
#define VANTRY_CALL_CLOSE "close"
#define VANTRY_CALL_MARK "mark"
#define VANTRY_CALL_UNSUPPORTED "unsupported"

/* The recorder's environment: the folder (absolute), the log file, and the flush to leave out:
 * "file:N" or "folder:N" makes the Nth flush of a file, or of the folder, return 0 without
 * flushing and go unrecorded, as if the call were not in the code. */
#define VANTRY_CRASH_FOLDER_ENV "VANTRY_CRASH_FOLDER"
#define VANTRY_CRASH_LOG_ENV "VANTRY_CRASH_LOG"
#define VANTRY_CRASH_DROP_ENV "VANTRY_CRASH_DROP_FSYNC"

/* The function the recorded program calls, found with dlsym, to mark a moment in the log. */
#define VANTRY_CRASH_MARK_FUNCTION "vantry_crash_mark"
