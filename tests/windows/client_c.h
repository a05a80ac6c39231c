/* The C part of the Windows client (client_c.c): vantry/vantry.h used from C. */
#ifndef VANTRY_TESTS_WINDOWS_CLIENT_C_H
#define VANTRY_TESTS_WINDOWS_CLIENT_C_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates cVantry through VANTRY_PROG_ID and CLSID_cVantry, calls it by slot through the C vtable
 * view and by every DISPID_VANTRY_* constant, and loads LIBID_Vantry; settings files go to
 * `folder` (a Windows path). Prints one line per failed check; returns their number. COM must be
 * initialised on the calling thread. */
int CheckCClient(const wchar_t* folder);

#ifdef __cplusplus
}
#endif

#endif /* VANTRY_TESTS_WINDOWS_CLIENT_C_H */
