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

#ifdef __cplusplus
}
#endif

#endif /* VANTRY_TESTS_C_CLIENT_H */
