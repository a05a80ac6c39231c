// The load-time entry point of Vantry.dll and VantryBase.dll: hands the module to the hosting
// helper, which keeps its handle for registration and for the module's own type library.
#include "server/server_module.h"
#include "vantry/com_module_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return ComDllMain(&vantry::server::ServerModule(), instance, reason, reserved);
}
