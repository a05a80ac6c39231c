/* The C view of the runtime's headers: compiles as C11 and reports the layouts C sees, so the
 * C++ test can compare them with its own. Part of platform/com's tests. */
#include <stddef.h>

#include "vantry/com.h"

size_t CViewLayout(int which);

/* Sizes and offsets as C lays them out; the indexes match kLayoutNames in layout_test.cpp. */
size_t CViewLayout(int which) {
  const size_t values[] = {sizeof(VARIANT),
                           offsetof(VARIANT, bstrVal),
                           sizeof(DISPPARAMS),
                           offsetof(DISPPARAMS, cNamedArgs),
                           sizeof(EXCEPINFO),
                           offsetof(EXCEPINFO, bstrSource),
                           offsetof(EXCEPINFO, scode),
                           sizeof(FUNCDESC),
                           offsetof(FUNCDESC, oVft),
                           sizeof(TYPEATTR),
                           offsetof(TYPEATTR, wTypeFlags),
                           sizeof(ELEMDESC),
                           sizeof(IDispatchVtbl) / sizeof(void*),
                           sizeof(ITypeInfoVtbl) / sizeof(void*),
                           sizeof(ITypeLibVtbl) / sizeof(void*),
                           sizeof(IErrorInfoVtbl) / sizeof(void*),
                           offsetof(IDispatchVtbl, Invoke) / sizeof(void*),
                           offsetof(ITypeInfoVtbl, ReleaseVarDesc) / sizeof(void*)};
  return which >= 0 && (size_t)which < sizeof(values) / sizeof(values[0]) ? values[which] : 0;
}
