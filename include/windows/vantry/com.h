/* Everything of the component runtime in one include, on Windows: the platform's headers, the
 * hosting helper (the shared vantry/com_hosting.h) and the module entry (com_module_entry.h). Link
 * with vantry_com, which brings ole32, oleaut32 and uuid. */
#ifndef VANTRY_COM_H
#define VANTRY_COM_H

#include "vantry/com_api.h"
#include "vantry/com_hosting.h"
#include "vantry/com_module_entry.h"

#endif /* VANTRY_COM_H */
