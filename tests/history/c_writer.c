/* The C writer of c_writer.h: _cVantry2 called through lpVtbl. */
#include "tests/history/c_writer.h"

#include <stdlib.h>
#include <string.h>

#include "vantry/com.h"
#include "vantry/vantry.h"

/* Holds the one interface reference taken in CWriterCreate and given up in CWriterRelease. */
struct CWriter {
  _cVantry2* store;
};

/* The length leaves out the terminating zero. The caller owns the result and frees it with
   SysFreeString; utf8 must not be NULL, since strlen reads it. */
static BSTR Text(const char* utf8) { return ComBstrFromUtf8(utf8, strlen(utf8)); }

CWriter* CWriterCreate(HRESULT* status) {
  CWriter* writer = (CWriter*)calloc(1, sizeof *writer);
  if (writer == NULL) {
    *status = E_OUTOFMEMORY;
    return NULL;
  }
  *status = CoCreateInstance(&CLSID_cVantry, NULL, CLSCTX_INPROC_SERVER, &IID__cVantry2,
                             (void**)&writer->store);
  if (FAILED(*status)) {
    /* No interface was obtained, so only the struct is freed; *status keeps the failure code. */
    free(writer);
    return NULL;
  }
  return writer;
}

HRESULT CWriterOpen(CWriter* writer, const char* file) {
  BSTR name = Text(file);
  VARIANT_BOOL opened = VARIANT_FALSE;
  HRESULT status = writer->store->lpVtbl->OpenXMLFile(writer->store, name, VARIANT_TRUE, &opened);
  /* A BSTR passed as an input stays the caller's under COM rules, so it is freed whether or not
     the call failed. */
  SysFreeString(name);
  return status;
}

HRESULT CWriterSet(CWriter* writer, const char* app, const char* section, const char* key,
                   const char* value) {
  BSTR a = Text(app), s = Text(section), k = Text(key), v = Text(value);
  HRESULT status = writer->store->lpVtbl->SetSetting(writer->store, a, s, k, v);
  SysFreeString(a);
  SysFreeString(s);
  SysFreeString(k);
  SysFreeString(v);
  return status;
}

HRESULT CWriterDelete(CWriter* writer, const char* app, const char* section, const char* key) {
  BSTR a = Text(app), s = Text(section), k = Text(key);
  /* The slot needs somewhere to put this result; callers get only the HRESULT. */
  VARIANT_BOOL removed = VARIANT_FALSE;
  HRESULT status = writer->store->lpVtbl->DeleteSetting(writer->store, a, s, k, &removed);
  SysFreeString(a);
  SysFreeString(s);
  SysFreeString(k);
  return status;
}

void CWriterRelease(CWriter* writer) {
  /* Release comes before free because the interface pointer is read from the struct. A NULL writer
     from a failed CWriterCreate must not be passed. */
  writer->store->lpVtbl->Release(writer->store);
  free(writer);
}
