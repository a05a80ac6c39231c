/* A writer of the history workload that reaches the component from C alone, by vtable slot through
 * _cVantry2 (the raising members SetSetting and DeleteSetting), as tests/c_client.c does. Test code
 * only; an instance is used on the thread that made it. */
#ifndef VANTRY_TESTS_HISTORY_C_WRITER_H
#define VANTRY_TESTS_HISTORY_C_WRITER_H

#include "vantry/com_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CWriter CWriter;

/* Creates the class by CLSID asking for _cVantry2; NULL (with *status set) when that fails. */
CWriter* CWriterCreate(HRESULT* status);

/* OpenXMLFile(file, create) by slot; the status of the call. */
HRESULT CWriterOpen(CWriter* writer, const char* file);

/* SetSetting by slot, UTF-8 names and value. */
HRESULT CWriterSet(CWriter* writer, const char* app, const char* section, const char* key,
                   const char* value);

/* DeleteSetting by slot: a key, or the section (key "") or application (section and key ""). */
HRESULT CWriterDelete(CWriter* writer, const char* app, const char* section, const char* key);

/* Releases the instance. */
void CWriterRelease(CWriter* writer);

#ifdef __cplusplus
}
#endif

#endif /* VANTRY_TESTS_HISTORY_C_WRITER_H */
