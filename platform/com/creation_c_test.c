/* A C client that knows only the standard ABI: creates the test class by ProgID, asks for
 * IDispatch and calls the dual interface's own slots through an explicit vtable. Part of
 * platform/com's tests; creation_test.cpp runs it. */
#include <string.h>

#include "vantry/com.h"

/* The C binding's names, as the platform's C headers spell them.
 * NOLINTBEGIN(readability-identifier-naming) */
typedef struct Tester Tester;
typedef struct TesterVtbl {
  IDispatchVtbl dispatch; /* the seven slots of IUnknown and IDispatch */
  HRESULT (*Check)(Tester* This, BSTR a_sText, VARIANT_BOOL a_bFlag, VARIANT_BOOL* result);
  HRESULT (*Join)(Tester* This, BSTR a_sFirst, BSTR a_sSecond, BSTR a_sThird, BSTR* result);
} TesterVtbl;
struct Tester {
  const TesterVtbl* lpVtbl;
};
/* NOLINTEND(readability-identifier-naming) */

int RunCClient(void);

/* 0 when every step worked, else the number of the step that failed. */
int RunCClient(void) {
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(u"TesterLib.Tester", &clsid))) return 1;
  IDispatch* dispatch = NULL;
  if (FAILED(CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch,
                              (void**)&dispatch))) {
    return 2;
  }
  Tester* tester = (Tester*)dispatch;
  BSTR first = SysAllocString(u"c");
  BSTR second = SysAllocString(u"client");
  BSTR joined = NULL;
  int failed = 0;
  if (FAILED(tester->lpVtbl->Join(tester, first, second, NULL, &joined))) failed = 3;
  if (!failed && (SysStringLen(joined) != 9 || memcmp(joined, u"c|client|", 18) != 0)) failed = 4;
  VARIANT_BOOL flag = 0;
  if (!failed && (FAILED(tester->lpVtbl->Check(tester, first, VARIANT_FALSE, &flag)) ||
                  flag != VARIANT_FALSE)) {
    failed = 5;
  }
  SysFreeString(first);
  SysFreeString(second);
  SysFreeString(joined);
  if (dispatch->lpVtbl->Release(dispatch) != 0 && !failed) failed = 6;
  return failed;
}
