/* The C client of c_client.h: vtable calls through lpVtbl, dispatch through IDispatch::Invoke. */
#include "tests/c_client.h"

#include <string.h>

#include "vantry/com.h"
#include "vantry/vantry.h"

static BSTR Text(const char* utf8) { return ComBstrFromUtf8(utf8, strlen(utf8)); }

static void CopyText(BSTR text, char* out, size_t size) {
  char* utf8 = ComBstrToUtf8(text);
  if (utf8 != NULL) {
    strncpy(out, utf8, size - 1);
    out[size - 1] = '\0';
  }
  CoTaskMemFree(utf8);
}

static void SetText(VARIANT* v, const char* utf8) {
  VariantInit(v);
  v->vt = VT_BSTR;
  v->bstrVal = Text(utf8);
}

/* Invoke with `count` arguments given in declaration order. */
static HRESULT CallById(IDispatch* dispatch, DISPID id, VARIANT* args, UINT count,
                        VARIANT* result) {
  VARIANT reversed[8];
  UINT i;
  DISPPARAMS params;
  EXCEPINFO excep;
  UINT arg_err = 0;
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
  if (FAILED(report->open_slot)) goto done;
  report->save_slot = store->lpVtbl->SaveSetting(store, app, section, key, bvalue);
  if (FAILED(report->save_slot)) goto done;
  report->get_slot =
      store->lpVtbl->GetSetting(store, read_app, read_section, read_key, fallback, &result);
  if (FAILED(report->get_slot)) goto done;
  CopyText(result, report->value_slot, sizeof report->value_slot);
  SysFreeString(result);
  result = NULL;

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
  VariantClear(&args[3]);
  if (FAILED(report->save_dispatch)) goto clear;
  SetText(&args[3], "default");
  report->get_dispatch = CallById(dispatch, DISPID_VANTRY_GETSETTING, args, 4, &out);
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
  memset(report, 0, sizeof *report);
  report->prog_id = CLSIDFromProgID(u"Vantry.cVantry", &clsid);
  if (FAILED(report->prog_id)) return;
  report->create =
      CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&dispatch);
  if (FAILED(report->create)) return;
  RunCalls(dispatch, file, value, report);
  report->final_references = dispatch->lpVtbl->Release(dispatch);
}
