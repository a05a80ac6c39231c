/* The load-time entry of an in-process server on Windows: the module's DllMain forwards here, and
 * the hosting helper keeps the module handle it is given for registration (the file's path) and
 * for the module's own type library.
 *
 *   BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
 *     return ComDllMain(&g_module, instance, reason, reserved); }
 *
 * Windows only; the Linux runtime finds the module from the ComModule's address instead. */
#ifndef VANTRY_COM_MODULE_ENTRY_H
#define VANTRY_COM_MODULE_ENTRY_H

#include "vantry/com_hosting.h"

VANTRY_COM_BEGIN_C

/* On DLL_PROCESS_ATTACH records `instance` as the module of `module` (thread notifications are
 * turned off); on DLL_PROCESS_DETACH by FreeLibrary drops the module's cached type library.
 * Always TRUE. */
BOOL ComDllMain(ComModule* module, HINSTANCE instance, DWORD reason, LPVOID reserved);

VANTRY_COM_END_C

#endif /* VANTRY_COM_MODULE_ENTRY_H */
