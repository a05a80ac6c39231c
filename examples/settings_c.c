/* A C client of the Vantry settings store: creates cVantry by its ProgID, opens (or creates) the
 * settings file named on the command line, writes two values, reads them back with a default for
 * a missing key, then shows how a failed open is reported: the status and the component's error
 * information. Build it against the installed package (examples/CMakeLists.txt) and register
 * Vantry.so first: comtool register <libdir>/vantry/Vantry.so.
 *
 * Usage: settings_c FILE     Exit status 0 when every step behaved as shown, 1 otherwise. */
#include <stdio.h>
#include <string.h>

#include "vantry/com.h"
#include "vantry/vantry.h"

/* A new BSTR from UTF-8; free it with SysFreeString. Null (the empty text) for "". */
static BSTR Text(const char* utf8) { return ComBstrFromUtf8(utf8, strlen(utf8)); }

/* Prints a failed call's status with the Source and Description the component gave. */
static void ReportFailure(const char* what, HRESULT status) {
  IErrorInfo* info = NULL;
  BSTR source = NULL, description = NULL;
  char *source_text = NULL, *description_text = NULL;
  if (GetErrorInfo(0, &info) == S_OK && info != NULL) {
    info->lpVtbl->GetSource(info, &source);
    info->lpVtbl->GetDescription(info, &description);
    info->lpVtbl->Release(info);
  }
  source_text = ComBstrToUtf8(source);
  description_text = ComBstrToUtf8(description);
  printf("%s failed: 0x%08X %s: %s\n", what, (unsigned)status, source_text ? source_text : "",
         description_text ? description_text : "");
  CoTaskMemFree(source_text);
  CoTaskMemFree(description_text);
  SysFreeString(source);
  SysFreeString(description);
}

/* Prints the value of app/section/key, or `fallback` when the key is missing. */
static HRESULT PrintSetting(_cVantry* store, const char* section, const char* key,
                            const char* fallback) {
  BSTR app = Text("MyApp"), bsection = Text(section), bkey = Text(key);
  BSTR bfallback = Text(fallback), value = NULL;
  HRESULT status = store->lpVtbl->GetSetting(store, app, bsection, bkey, bfallback, &value);
  if (SUCCEEDED(status)) {
    char* text = ComBstrToUtf8(value);
    printf("%s/%s = %s\n", section, key, text ? text : "");
    CoTaskMemFree(text);
  }
  SysFreeString(value);
  SysFreeString(bfallback);
  SysFreeString(bkey);
  SysFreeString(bsection);
  SysFreeString(app);
  return status;
}

static HRESULT Save(_cVantry* store, const char* section, const char* key, const char* value) {
  BSTR app = Text("MyApp"), bsection = Text(section), bkey = Text(key), bvalue = Text(value);
  HRESULT status = store->lpVtbl->SaveSetting(store, app, bsection, bkey, bvalue);
  SysFreeString(bvalue);
  SysFreeString(bkey);
  SysFreeString(bsection);
  SysFreeString(app);
  return status;
}

/* Opens `path`; `create` says whether a missing file is created. */
static HRESULT Open(_cVantry* store, const char* path, VARIANT_BOOL create) {
  BSTR file = Text(path);
  VARIANT_BOOL opened = VARIANT_FALSE;
  HRESULT status = store->lpVtbl->OpenXMLFile(store, file, create, &opened);
  SysFreeString(file);
  return status;
}

int main(int argc, char** argv) {
  CLSID clsid;
  _cVantry* store = NULL;
  HRESULT status;
  int ok = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  CoInitialize(NULL);
  status = CLSIDFromProgID(u"" VANTRY_PROG_ID, &clsid);
  if (SUCCEEDED(status)) {
    status = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID__cVantry, (void**)&store);
  }
  if (FAILED(status)) {
    ReportFailure("creating " VANTRY_PROG_ID " (is Vantry.so registered?)", status);
    CoUninitialize();
    return 1;
  }

  status = Open(store, argv[1], VARIANT_TRUE);
  if (FAILED(status)) {
    ReportFailure("OpenXMLFile", status);
  } else if (SUCCEEDED(Save(store, "Window", "Left", "120")) &&
             SUCCEEDED(Save(store, "Window", "Title", "Caf\xC3\xA9 & <Co>")) &&
             SUCCEEDED(PrintSetting(store, "window", "left", "0")) &&
             SUCCEEDED(PrintSetting(store, "WINDOW", "Title", "")) &&
             SUCCEEDED(PrintSetting(store, "Window", "Top", "80 (default)"))) {
    /* A missing file with creation off fails: 0x800A0035, File not found. */
    status = Open(store, "no-such-settings.xml", VARIANT_FALSE);
    if (FAILED(status)) ReportFailure("OpenXMLFile of a missing file", status);
    ok = status == (HRESULT)0x800A0035;
  }

  store->lpVtbl->Release(store);
  CoUninitialize();
  return ok ? 0 : 1;
}
