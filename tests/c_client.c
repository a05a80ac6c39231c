/* The C clients of c_client.h: vtable calls through lpVtbl, dispatch through IDispatch::Invoke.
 * RunCClient knows _cVantry alone; RunCClientMembers uses _cVantry2. */
#include "tests/c_client.h"

#include <string.h>

#include "vantry/com.h"
#include "vantry/vantry.h"

/* Drives the settings component from plain C in two runs and records results and outputs in a
   report the caller provides. Both runs zero the report, create the object, make their calls and
   record what the last Release returns. They mix vtable and dispatch calls on one object, so a
   value saved through one route is read back through the other. Order matters: the file is opened
   first, writes come before the reads that expect them, and deletion comes last. Texts and
   VARIANTs made here are freed on the early exits too. */
static BSTR Text(const char* utf8) { return ComBstrFromUtf8(utf8, strlen(utf8)); }

/* Leaves `out` untouched when the conversion gives NULL, so a report field keeps the empty string
   it was zeroed to. The BSTR stays the caller's to free. */
static void CopyText(BSTR text, char* out, size_t size) {
  char* utf8 = ComBstrToUtf8(text);
  if (utf8 != NULL) {
    strncpy(out, utf8, size - 1);
    /* strncpy writes no terminator when the text fills the space, so the last byte is set by hand. */
    out[size - 1] = '\0';
  }
  CoTaskMemFree(utf8);
}

/* The VARIANT owns the new BSTR, and VariantClear frees it. Any earlier content is overwritten
   without being freed, so clear a used VARIANT first. */
static void SetText(VARIANT* v, const char* utf8) {
  VariantInit(v);
  v->vt = VT_BSTR;
  v->bstrVal = Text(utf8);
}

/* Invoke with `count` arguments given in declaration order. */
static HRESULT CallById(IDispatch* dispatch, DISPID id, VARIANT* args, UINT count,
                        VARIANT* result) {
  /* Room for eight arguments, with no check on `count`; the calls here pass at most four. */
  VARIANT reversed[8];
  UINT i;
  DISPPARAMS params;
  EXCEPINFO excep;
  UINT arg_err = 0;
  /* Invoke takes the last argument first: with four arguments, reversed[0] is args[3] and
     reversed[3] is args[0]. These are shallow copies sharing the BSTRs, so only the caller's
     `args` may be cleared. */
  for (i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];
  params.rgvarg = reversed;
  params.rgdispidNamedArgs = NULL;
  params.cArgs = count;
  params.cNamedArgs = 0;
  memset(&excep, 0, sizeof excep);
  return dispatch->lpVtbl->Invoke(dispatch, id, &IID_NULL, 0, DISPATCH_METHOD, &params, result,
                                  &excep, &arg_err);
}

static void ClearAll(VARIANT* args, UINT count) {
  UINT i;
  for (i = 0; i < count; ++i) VariantClear(&args[i]);
}

static void RunCalls(IDispatch* dispatch, const char* file, const char* value,
                     CClientReport* report) {
  _cVantry* store = (_cVantry*)dispatch; /* a dual interface: IDispatch's vtable continues */
  BSTR bfile = Text(file), app = Text("App"), section = Text("Section"), key = Text("Key");
  BSTR bvalue = Text(value), read_app = Text("app"), read_section = Text("SECTION");
  BSTR read_key = Text(" key"), fallback = Text("default"), result = NULL;
  VARIANT args[4], out;
  char second[256];

  report->open_slot = store->lpVtbl->OpenXMLFile(store, bfile, VARIANT_TRUE, &report->opened);
  /* `args` is still uninitialised here, so these early exits must go to `done`; clearing it would
     read garbage. */
  if (FAILED(report->open_slot)) goto done;
  report->save_slot = store->lpVtbl->SaveSetting(store, app, section, key, bvalue);
  if (FAILED(report->save_slot)) goto done;
  report->get_slot =
      store->lpVtbl->GetSetting(store, read_app, read_section, read_key, fallback, &result);
  if (FAILED(report->get_slot)) goto done;
  CopyText(result, report->value_slot, sizeof report->value_slot);
  SysFreeString(result);
  result = NULL;

  /* Keeps two bytes for "!" and the terminator: at most 254 bytes are copied, "!" lands at index
     254 at the latest and the NUL at 255. */
  strncpy(second, value, sizeof second - 2);
  second[sizeof second - 2] = '\0';
  strcat(second, "!");
  SetText(&args[0], "App");
  SetText(&args[1], "Section");
  SetText(&args[2], "Key2");
  SetText(&args[3], second);
  VariantInit(&out);
  report->save_dispatch = CallById(dispatch, DISPID_VANTRY_SAVESETTING, args, 4, &out);
  VariantClear(&out);
  /* Frees the saved text before the slot is refilled with the default. If the save failed, the
     second clear at `clear` finds an empty VARIANT and does nothing. */
  VariantClear(&args[3]);
  if (FAILED(report->save_dispatch)) goto clear;
  SetText(&args[3], "default");
  report->get_dispatch = CallById(dispatch, DISPID_VANTRY_GETSETTING, args, 4, &out);
  /* The type is checked before bstrVal is read, since the union member means nothing under another
     type. */
  if (SUCCEEDED(report->get_dispatch) && out.vt == VT_BSTR) {
    CopyText(out.bstrVal, report->value_dispatch, sizeof report->value_dispatch);
  }
  VariantClear(&out);
  if (FAILED(report->get_dispatch)) goto clear;

  {
    VARIANT open_args[2];
    SetText(&open_args[0], file);
    VariantInit(&open_args[1]);
    open_args[1].vt = VT_BOOL;
    open_args[1].boolVal = VARIANT_FALSE;
    report->open_dispatch = CallById(dispatch, DISPID_VANTRY_OPENXMLFILE, open_args, 2, &out);
    if (out.vt == VT_BOOL) report->opened_dispatch = out.boolVal;
    VariantClear(&out);
    ClearAll(open_args, 2);
  }
  if (FAILED(report->open_dispatch)) goto clear;
  /* Borrows the BSTRs still held in `args` ("App", "Section", "Key2"), so they must not be cleared
     before this call. It reads by vtable what was saved by dispatch, after the reopen. */
  report->get_after_reopen = store->lpVtbl->GetSetting(store, args[0].bstrVal, args[1].bstrVal,
                                                       args[2].bstrVal, fallback, &result);
  CopyText(result, report->value_after_reopen, sizeof report->value_after_reopen);
  SysFreeString(result);

clear:
  ClearAll(args, 4);
done:
  SysFreeString(bfile);
  SysFreeString(app);
  SysFreeString(section);
  SysFreeString(key);
  SysFreeString(bvalue);
  SysFreeString(read_app);
  SysFreeString(read_section);
  SysFreeString(read_key);
  SysFreeString(fallback);
}

void RunCClient(const char* file, const char* value, CClientReport* report) {
  CLSID clsid;
  IDispatch* dispatch = NULL;
  /* Fields of calls not reached stay zero, which is also S_OK, so a reader must check the results
     in call order. */
  memset(report, 0, sizeof *report);
  /* The u prefix gives the 16-bit characters that COM strings use, whatever the width of wchar_t. */
  report->prog_id = CLSIDFromProgID(u"Vantry.cVantry", &clsid);
  if (FAILED(report->prog_id)) return;
  report->create =
      CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&dispatch);
  if (FAILED(report->create)) return;
  RunCalls(dispatch, file, value, report);
  /* Runs however RunCalls ended, and the returned count shows whether any other reference was left
     behind. */
  report->final_references = dispatch->lpVtbl->Release(dispatch);
}

/* The text of element `indexes` of `array`, a VT_VARIANT array, into `out`. */
static void CopyElement(SAFEARRAY* array, LONG* indexes, char* out, size_t size) {
  /* SafeArrayGetElement hands back a copy with its own BSTR, so the element is cleared here while
     the array keeps its own. */
  VARIANT element;
  VariantInit(&element);
  if (SUCCEEDED(SafeArrayGetElement(array, indexes, &element)) && element.vt == VT_BSTR) {
    CopyText(element.bstrVal, out, size);
  }
  VariantClear(&element);
}

static void RunMembers(_cVantry2* store, const char* file, const char* value,
                       CClientMembersReport* report) {
  /* kTexts comes last and so equals the number of texts; add new entries before it to keep the
     array and the freeing loop in step. */
  enum { kFile, kApp, kSection, kKey, kValue, kReadApp, kReadSection, kReadKey, kTexts };
  IDispatch* dispatch = (IDispatch*)store;
  BSTR t[kTexts];
  int i;
  VARIANT args[4], out;
  VARIANT_BOOL opened = VARIANT_FALSE;
  EXCEPINFO excep;
  DISPPARAMS params;
  UINT arg_err = 0;

  /* The whole array is filled before the first jump to `done`, where the loop frees all its
     entries. */
  t[kFile] = Text(file);
  t[kApp] = Text("App");
  t[kSection] = Text("Section");
  t[kKey] = Text("Key");
  t[kValue] = Text(value);
  t[kReadApp] = Text("app");
  t[kReadSection] = Text("section");
  t[kReadKey] = Text("key");
  VariantInit(&out);
  report->open_slot = store->lpVtbl->OpenXMLFile(store, t[kFile], VARIANT_TRUE, &opened);
  if (FAILED(report->open_slot)) goto done;
  report->set_slot = store->lpVtbl->SetSetting(store, t[kApp], t[kSection], t[kKey], t[kValue]);
  if (FAILED(report->set_slot)) goto done;
  report->has_slot =
      store->lpVtbl->HasSetting(store, t[kReadApp], t[kReadSection], t[kReadKey], &report->has);
  if (FAILED(report->has_slot)) goto done;
  report->all_slot = store->lpVtbl->GetAllSettings(store, t[kApp], t[kSection], &out);
  if (FAILED(report->all_slot)) goto done;
  report->all_vt = out.vt;
  if (out.vt == (VT_ARRAY | VT_VARIANT)) {
    /* Row 0, columns 0 and 1: the first setting's key and its value. */
    LONG first[2] = {0, 0}, second[2] = {0, 1};
    report->all_dims = SafeArrayGetDim(out.parray);
    SafeArrayGetUBound(out.parray, 1, &report->all_rows_upper);
    SafeArrayGetUBound(out.parray, 2, &report->all_columns_upper);
    CopyElement(out.parray, first, report->all_key, sizeof report->all_key);
    CopyElement(out.parray, second, report->all_value, sizeof report->all_value);
  }
  /* Frees the array together with its elements, and leaves `out` empty for the next call. */
  VariantClear(&out);

  /* A refused write by dispatch: the reason comes back in the EXCEPINFO. Arguments reversed. */
  SetText(&args[3], "bad name");
  SetText(&args[2], "Section");
  SetText(&args[1], "Key");
  SetText(&args[0], "v");
  params.rgvarg = args;
  params.rgdispidNamedArgs = NULL;
  params.cArgs = 4;
  params.cNamedArgs = 0;
  /* Zeroed so that strings the call does not fill stay NULL, which SysFreeString accepts. */
  memset(&excep, 0, sizeof excep);
  /* Calls Invoke directly because CallById keeps its EXCEPINFO to itself. Failure is the expected
     outcome, so the run goes on without a FAILED check. */
  report->refused_dispatch =
      dispatch->lpVtbl->Invoke(dispatch, DISPID_VANTRY_SETSETTING, &IID_NULL, 0, DISPATCH_METHOD,
                               &params, &out, &excep, &arg_err);
  report->refused_scode = excep.scode;
  CopyText(excep.bstrSource, report->refused_source, sizeof report->refused_source);
  /* The strings in an EXCEPINFO belong to the caller once Invoke returns. */
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  VariantClear(&out);
  ClearAll(args, 4);

  SetText(&args[0], "APP");
  SetText(&args[1], "Section");
  SetText(&args[2], "Key");
  report->has_dispatch = CallById(dispatch, DISPID_VANTRY_HASSETTING, args, 3, &out);
  if (out.vt == VT_BOOL) report->has_by_dispatch = out.boolVal;
  VariantClear(&out);
  ClearAll(args, 3);
  if (FAILED(report->has_dispatch)) goto done;

  /* With a count of 0 the reversing loop never runs, so the NULL `args` is not read. */
  report->apps_dispatch = CallById(dispatch, DISPID_VANTRY_GETAPPLICATIONS, NULL, 0, &out);
  if (out.vt == (VT_ARRAY | VT_VARIANT)) {
    LONG first = 0;
    SafeArrayGetUBound(out.parray, 1, &report->apps_upper);
    CopyElement(out.parray, &first, report->first_app, sizeof report->first_app);
  }
  VariantClear(&out);
  if (FAILED(report->apps_dispatch)) goto done;

  report->delete_slot =
      store->lpVtbl->DeleteSetting(store, t[kApp], t[kSection], t[kKey], &report->deleted);
  if (FAILED(report->delete_slot)) goto done;
  SetText(&args[0], "App");
  /* Passes one argument, the application name, leaving the section and key to their defaults. */
  report->delete_dispatch = CallById(dispatch, DISPID_VANTRY_DELETESETTING, args, 1, &out);
  if (out.vt == VT_BOOL) report->deleted_by_dispatch = out.boolVal;
  VariantClear(&out);
  ClearAll(args, 1);

done:
  /* Reached on success and on the early exits alike; `out` and `args` have been cleared before any
     jump that follows their use. */
  for (i = 0; i < kTexts; ++i) SysFreeString(t[i]);
}

void RunCClientMembers(const char* file, const char* value, CClientMembersReport* report) {
  _cVantry2* store = NULL;
  memset(report, 0, sizeof *report);
  report->create =
      CoCreateInstance(&CLSID_cVantry, NULL, CLSCTX_INPROC_SERVER, &IID__cVantry2, (void**)&store);
  if (FAILED(report->create)) return;
  RunMembers(store, file, value, report);
  report->final_references = store->lpVtbl->Release(store);
}
