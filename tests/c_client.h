/* A client written in C against the standard ABI alone (the C views of the runtime's headers and
 * include/vantry/vantry.h): what it did and saw, for the C++ tests to check. Test code only. */
#ifndef VANTRY_TESTS_C_CLIENT_H
#define VANTRY_TESTS_C_CLIENT_H

#include "vantry/com_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CClientReport {
  HRESULT prog_id;       /* CLSIDFromProgID("Vantry.cVantry") */
  HRESULT create;        /* CoCreateInstance for IDispatch */
  HRESULT open_slot;     /* OpenXMLFile by vtable slot, creating the file */
  VARIANT_BOOL opened;   /* its result */
  HRESULT save_slot;     /* SaveSetting("App", "Section", "Key", value) by slot */
  HRESULT get_slot;      /* GetSetting("app", "SECTION", " key", "default") by slot */
  char value_slot[256];  /* its result, UTF-8 */
  HRESULT save_dispatch; /* SaveSetting by dispatch id 0x60030002: "Key2" = value + "!" */
  HRESULT get_dispatch;  /* GetSetting by dispatch id 0x60030001 of "Key2" */
  char value_dispatch[256];
  HRESULT open_dispatch; /* OpenXMLFile by dispatch id 0x60030000 on the same file */
  VARIANT_BOOL opened_dispatch;
  HRESULT get_after_reopen; /* GetSetting by slot of "Key2" after that reopen */
  char value_after_reopen[256];
  ULONG final_references; /* what the last Release returned */
} CClientReport;

/* Creates the class by its programmatic identifier and runs the calls above on `file` with the
 * UTF-8 text `value`. Stops at the first failure; fields after it stay zero. */
void RunCClient(const char* file, const char* value, CClientReport* report);

/* The members of _cVantry2, called on the same kind of client. */
typedef struct CClientMembersReport {
  HRESULT create;           /* CoCreateInstance for IID__cVantry2 */
  HRESULT open_slot;        /* OpenXMLFile by slot, creating the file */
  HRESULT set_slot;         /* SetSetting("App", "Section", "Key", value) by slot */
  HRESULT has_slot;         /* HasSetting("app", "section", "key") by slot */
  VARIANT_BOOL has;         /* its result */
  HRESULT all_slot;         /* GetAllSettings("App", "Section") by slot */
  VARTYPE all_vt;           /* the result's type */
  UINT all_dims;            /* its dimensions */
  LONG all_rows_upper;      /* the upper bound of its first dimension */
  LONG all_columns_upper;   /* and of its second */
  char all_key[64];         /* element (0, 0) */
  char all_value[256];      /* element (0, 1) */
  HRESULT refused_dispatch; /* SetSetting("bad name", ...) by dispatch id 0x60030008 */
  SCODE refused_scode;      /* its EXCEPINFO's scode */
  char refused_source[64];  /* and Source */
  HRESULT has_dispatch;     /* HasSetting by dispatch id 0x60030003 */
  VARIANT_BOOL has_by_dispatch;
  HRESULT apps_dispatch; /* GetApplications by dispatch id 0x60030007 */
  LONG apps_upper;       /* its upper bound */
  char first_app[64];    /* element 0 */
  HRESULT delete_slot;   /* DeleteSetting("App", "Section", "Key") by slot */
  VARIANT_BOOL deleted;
  HRESULT delete_dispatch; /* DeleteSetting("App") by dispatch id 0x60030004, defaults omitted */
  VARIANT_BOOL deleted_by_dispatch;
  ULONG final_references;
} CClientMembersReport;

/* Creates the class asking for _cVantry2 and runs the calls above on `file` with `value`. Stops
 * at the first failure of a call that should succeed; fields after it stay zero. */
void RunCClientMembers(const char* file, const char* value, CClientMembersReport* report);

#ifdef __cplusplus
}
#endif

#endif /* VANTRY_TESTS_C_CLIENT_H */
