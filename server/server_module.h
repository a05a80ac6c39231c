// The server's description for the component runtime's hosting helper: its one class, its type
// library, and the counts of live objects and factory locks behind DllCanUnloadNow. Part of
// server/; one per loaded module (Vantry.so and VantryBase.so each have their own). The counts
// are changed only through the runtime's atomic calls, so any thread may use it.
#pragma once

#include "vantry/com_hosting.h"

namespace vantry::server {

// This module's description, in static storage for as long as the module is loaded.
ComModule& ServerModule();

}  // namespace vantry::server
