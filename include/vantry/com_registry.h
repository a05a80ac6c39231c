/* The component registry: keys and named text values kept in text files, for servers that
 * register themselves and for tools. Part of the component runtime's installed headers. Every
 * update is one transaction: under an exclusive lock on "<file>.lock", the file is re-read,
 * changed, written to a temporary file, flushed and renamed over the old one, so concurrent
 * registrations from any processes or threads never lose or corrupt each other's keys; readers
 * never wait. A file that is a symbolic link is written where the link points.
 *
 * Two files, read as one view: the user's, then the machine-wide one. A key present in the
 * user's file hides the machine's key of that name, as per-user classes override machine-wide
 * ones. Writes go to the user's file. A process with no place for the user's file (none of
 * COM_REGISTRY, XDG_CONFIG_HOME, HOME set) reads the machine-wide file alone.
 * - The user's: the file named by the environment variable COM_REGISTRY when it is set and not
 *   empty, else $XDG_CONFIG_HOME/vantry-com/registry (XDG_CONFIG_HOME defaulting to
 *   $HOME/.config); missing folders are created. (`comtool register --system` writes the
 *   machine-wide file by naming it in COM_REGISTRY.)
 * - The machine-wide one: <sysconfdir>/vantry-com/registry of the installation (for example
 *   /etc/vantry-com/registry, /usr/local/etc/vantry-com/registry), or the file named by
 *   COM_SYSTEM_REGISTRY.
 * Failures leave error information (GetErrorInfo) that names the file and says what is wrong. Keys
 * are paths of names separated by "\" ("CLSID\{...}\InprocServer32"), compared without regard to
 * ASCII letter case; a value name of null or "" is the key's default value. All texts are UTF-8;
 * names may not hold control characters. Format: see README.md. */
#ifndef VANTRY_COM_REGISTRY_H
#define VANTRY_COM_REGISTRY_H

/* The runtime's C names, in the platform's form.
 * NOLINTBEGIN(readability-identifier-naming) */

#include "vantry/com_types.h"

VANTRY_COM_BEGIN_C

/* Which file a call reads. */
typedef enum ComRegScope {
  COM_REG_ALL = 0,   /* the user's over the machine-wide one, as lookups see them */
  COM_REG_USER = 1,  /* the user's file alone */
  COM_REG_SYSTEM = 2 /* the machine-wide file alone */
} ComRegScope;

/* One change of a transaction. */
typedef enum ComRegOp {
  COM_REG_SET_VALUE = 1,    /* key, name, value: sets the value, creating the key and its parents */
  COM_REG_DELETE_VALUE = 2, /* key, name: removes the value if present */
  COM_REG_DELETE_TREE = 3   /* key: removes the key, its values and every key below it */
} ComRegOp;

typedef struct ComRegEdit {
  ComRegOp op;
  const char* key;
  const char* name;  /* null or "" for the default value */
  const char* value; /* COM_REG_SET_VALUE only */
} ComRegEdit;

/* Applies `count` edits in order as one transaction: all land or none does. E_INVALIDARG for a
 * malformed key or name (empty, a control character, an empty path element), REGDB_E_WRITEREGDB
 * when the file cannot be locked, read or replaced (a damaged file is never overwritten:
 * REGDB_E_READREGDB). */
VANTRY_COM_API HRESULT ComRegApply(const ComRegEdit* edits, size_t count);

/* One-edit transactions. ComRegDeleteTree gives S_FALSE when the key did not exist. */
VANTRY_COM_API HRESULT ComRegSetValue(const char* key, const char* name, const char* value);
VANTRY_COM_API HRESULT ComRegDeleteTree(const char* key);

/* The value `name` of `key` as a new UTF-8 text freed with CoTaskMemFree. REGDB_E_KEYMISSING when
 * the key or value does not exist, REGDB_E_READREGDB when a file cannot be read or parsed (a
 * missing file is an empty registry; a file that is not a regular file or is larger than 64 MiB
 * is refused). ComRegGetValue reads COM_REG_ALL. */
VANTRY_COM_API HRESULT ComRegGetValue(const char* key, const char* name, char** value);
VANTRY_COM_API HRESULT ComRegGetScopeValue(ComRegScope scope, const char* key, const char* name,
                                           char** value);

/* The names of the keys directly below `key` ("" for the top level), in file order, as one block
 * freed with CoTaskMemFree: *names[0..*count-1] point into it. S_OK with *count 0 when none.
 * ComRegEnumKeys reads COM_REG_ALL. */
VANTRY_COM_API HRESULT ComRegEnumKeys(const char* key, char*** names, size_t* count);
VANTRY_COM_API HRESULT ComRegEnumScopeKeys(ComRegScope scope, const char* key, char*** names,
                                           size_t* count);

/* The user's registry file (the one written), freed with CoTaskMemFree; E_FAIL when neither
 * COM_REGISTRY, XDG_CONFIG_HOME nor HOME is set. ComRegGetScopePath gives either file
 * (COM_REG_ALL: the user's). */
VANTRY_COM_API HRESULT ComRegGetPath(char** path);
VANTRY_COM_API HRESULT ComRegGetScopePath(ComRegScope scope, char** path);

/* The real path of the server module `file_name` ("Vantry.so") installed with this runtime, in
 * the modules' folder beside libcomrt (<libdir>/vantry/), freed with CoTaskMemFree: what a client
 * tells a person to register. CO_E_DLLNOTFOUND when there is no such file (a runtime used from
 * its build tree), E_INVALIDARG for an empty name or one with a "/". */
VANTRY_COM_API HRESULT ComRegGetInstalledServer(const char* file_name, char** path);

VANTRY_COM_END_C

/* NOLINTEND(readability-identifier-naming) */

#endif /* VANTRY_COM_REGISTRY_H */
