/* A C client of the Vantry component on Windows, written against vantry/vantry.h as a C client
 * on Linux is (tests/c_client.c): the programmatic identifier, the class, interface and library
 * identifiers, the C vtable view and the dispatch ids of every member, and the call macros the
 * generated header gives C clients (COBJMACROS). */
#define COBJMACROS
#include "tests/windows/client_c.h"

#include <stdio.h>
#include <wchar.h>

#include "vantry/com.h"
#include "vantry/vantry.h"

/* Calls a COM object from C and counts the checks that do not hold. CheckCClient is the entry: it
   looks up the registered identifiers, creates the object, opens a settings file and passes the
   one interface pointer to the helpers, which add up the 0 or 1 that Check returns. A failed check
   therefore does not stop the later ones; only a missing object ends the run early. The helpers
   depend on order: a file must be open first, and CheckInvoke writes the key that CheckCallMacros
   then reads and deletes. */
static int Check(int ok, const char* what) {
  if (ok) return 0;
  printf("FAILED: (C) %s\n", what);
  return 1;
}

/* Each member's name maps to its DISPID_VANTRY_* constant through the object's IDispatch. */
static int CheckDispatchIds(_cVantry2* store) {
  static const struct {
    const wchar_t* name;
    DISPID id;
  } members[] = {{L"OpenXMLFile", DISPID_VANTRY_OPENXMLFILE},
                 {L"GetSetting", DISPID_VANTRY_GETSETTING},
                 {L"SaveSetting", DISPID_VANTRY_SAVESETTING},
                 {L"HasSetting", DISPID_VANTRY_HASSETTING},
                 {L"DeleteSetting", DISPID_VANTRY_DELETESETTING},
                 {L"GetAllSettings", DISPID_VANTRY_GETALLSETTINGS},
                 {L"GetSections", DISPID_VANTRY_GETSECTIONS},
                 {L"GetApplications", DISPID_VANTRY_GETAPPLICATIONS},
                 {L"SetSetting", DISPID_VANTRY_SETSETTING},
                 {L"AutoSave", DISPID_VANTRY_AUTOSAVE},
                 {L"Save", DISPID_VANTRY_SAVE}};
  int failures = 0;
  for (size_t i = 0; i < sizeof members / sizeof members[0]; ++i) {
    /* GetIDsOfNames takes an array of non-const names, so the cast drops const and this one local
       serves as an array of one. */
    LPOLESTR name = (LPOLESTR)members[i].name;
    /* If the call fails without writing an id, the message shows this start value, 0xFFFFFFFF,
       rather than the id of the previous member. */
    DISPID id = DISPID_UNKNOWN;
    const HRESULT status = _cVantry2_GetIDsOfNames(store, &IID_NULL, &name, 1, 0, &id);
    if (status != S_OK || id != members[i].id) {
      printf("FAILED: (C) %ls has dispatch id 0x%08lX, not 0x%08lX\n", members[i].name,
             (unsigned long)id, (unsigned long)members[i].id);
      ++failures;
    }
  }
  return failures;
}

/* The members with a result, through the call macros, on the key CheckInvoke wrote. */
static int CheckCallMacros(_cVantry2* store) {
  BSTR app = SysAllocString(L"App");
  BSTR section = SysAllocString(L"Section");
  BSTR key = SysAllocString(L"Key");
  /* This is the default passed to GetSetting. It differs from the expected "from C", so a lookup
     that fell back to the default would fail the check. */
  BSTR none = SysAllocString(L"");
  BSTR value = NULL;
  VARIANT_BOOL flag = VARIANT_FALSE;
  VARIANT all;
  LONG rows = -1; /* the last row's index */
  VariantInit(&all);
  int failures = Check(_cVantry2_GetSetting(store, app, section, key, none, &value) == S_OK &&
                           value != NULL && wcscmp(value, L"from C") == 0,
                       "_cVantry2_GetSetting");
  /* The type is tested before parray is read, since && stops at the first false term. With a lower
     bound of 0, a last index of 0 means a single row: the one key CheckInvoke left in the section. */
  failures += Check(_cVantry2_GetAllSettings(store, app, section, &all) == S_OK &&
                        all.vt == (VT_ARRAY | VT_VARIANT) &&
                        SafeArrayGetUBound(all.parray, 1, &rows) == S_OK && rows == 0,
                    "_cVantry2_GetAllSettings lists the key");
  /* Deletion must follow the two reads above. From here on each check expects the opposite of what
     flag already holds (TRUE, then FALSE, then TRUE), so a call that left it untouched would not
     pass. */
  failures += Check(
      _cVantry2_DeleteSetting(store, app, section, key, &flag) == S_OK && flag == VARIANT_TRUE,
      "_cVantry2_DeleteSetting removes the key");
  failures +=
      Check(_cVantry2_HasSetting(store, app, section, key, &flag) == S_OK && flag == VARIANT_FALSE,
            "_cVantry2_HasSetting after the deletion");
  failures += Check(_cVantry2_get_AutoSave(store, &flag) == S_OK && flag == VARIANT_TRUE,
                    "_cVantry2_get_AutoSave");
  VariantClear(&all);
  SysFreeString(value);
  SysFreeString(none);
  SysFreeString(key);
  SysFreeString(section);
  SysFreeString(app);
  return failures;
}

/* SetSetting, then HasSetting, by dispatch id (arguments last to first). */
static int CheckInvoke(_cVantry2* store) {
  VARIANT args[4];
  /* Keeps the strings that args only borrows; Invoke leaves its arguments to the caller. */
  BSTR texts[4];
  /* Index 0 is the last parameter: args[0] carries the value and args[3] the application. */
  const wchar_t* values[4] = {L"from C", L"Key", L"Section", L"App"};
  for (int i = 0; i < 4; ++i) {
    texts[i] = SysAllocString(values[i]);
    VariantInit(&args[i]);
    args[i].vt = VT_BSTR;
    args[i].bstrVal = texts[i];
  }
  DISPPARAMS params = {args, NULL, 4, 0};
  VARIANT result;
  VariantInit(&result);
  int failures = Check(_cVantry2_Invoke(store, DISPID_VANTRY_SETSETTING, &IID_NULL, 0,
                                        DISPATCH_METHOD, &params, &result, NULL, NULL) == S_OK,
                       "Invoke DISPID_VANTRY_SETSETTING");
  /* Resets the result to VT_EMPTY, so the type tested after the second call can only come from
     that call. */
  VariantClear(&result);
  /* Stepping over args[0] drops the value and leaves Key, Section, App, which is the argument list
     of HasSetting, still last to first. */
  params.rgvarg = args + 1;
  params.cArgs = 3;
  failures += Check(_cVantry2_Invoke(store, DISPID_VANTRY_HASSETTING, &IID_NULL, 0, DISPATCH_METHOD,
                                     &params, &result, NULL, NULL) == S_OK &&
                        result.vt == VT_BOOL && result.boolVal == VARIANT_TRUE,
                    "Invoke DISPID_VANTRY_HASSETTING finds what SetSetting wrote");
  VariantClear(&result);
  /* Each string is freed once, through texts; clearing args as well would free them twice. */
  for (int i = 0; i < 4; ++i) SysFreeString(texts[i]);
  return failures;
}

int CheckCClient(const wchar_t* folder) {
  CLSID clsid;
  /* Joining L"" to the macro's literal makes the whole literal wide. clsid is compared only once
     the lookup has succeeded, as it has no value before that. */
  int failures = Check(
      CLSIDFromProgID(L"" VANTRY_PROG_ID, &clsid) == S_OK && IsEqualCLSID(&clsid, &CLSID_cVantry),
      "VANTRY_PROG_ID names CLSID_cVantry");
  ITypeLib* lib = NULL;
  /* The library is found through its registration, not through a file path, so it must be
     registered for version 1.1. */
  failures += Check(LoadRegTypeLib(&LIBID_Vantry, 1, 1, 0, &lib) == S_OK, "LIBID_Vantry 1.1");
  if (lib != NULL) ITypeLib_Release(lib);

  _cVantry2* store = NULL;
  failures += Check(CoCreateInstance(&CLSID_cVantry, NULL, CLSCTX_INPROC_SERVER, &IID__cVantry2,
                                     (void**)&store) == S_OK,
                    "CoCreateInstance of CLSID_cVantry for IID__cVantry2");
  /* Without an object nothing below can be called; the failure is already counted. */
  if (store == NULL) return failures;
  wchar_t path[MAX_PATH];
  swprintf(path, MAX_PATH, L"%ls\\c-client.xml", folder);
  BSTR file = SysAllocString(path);
  VARIANT_BOOL opened = VARIANT_FALSE;
  failures += Check(store->lpVtbl->OpenXMLFile(store, file, VARIANT_TRUE, &opened) == S_OK &&
                        opened == VARIANT_TRUE,
                    "OpenXMLFile through the C vtable");
  /* Reset so that the TRUE left by the vtable call cannot stand in for the macro's own result. */
  opened = VARIANT_FALSE;
  failures += Check(
      _cVantry2_OpenXMLFile(store, file, VARIANT_TRUE, &opened) == S_OK && opened == VARIANT_TRUE,
      "_cVantry2_OpenXMLFile");
  SysFreeString(file);
  failures += CheckDispatchIds(store);
  failures += CheckInvoke(store);
  failures += CheckCallMacros(store);
  _cVantry2_Release(store);
  return failures;
}
