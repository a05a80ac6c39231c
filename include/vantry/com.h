/* Everything of the component runtime in one include: types, interfaces, type libraries, calls,
 * registry and hosting helper. Part of the runtime's installed headers; link with libcomrt.so
 * (CMake target Vantry::component_client). */
#ifndef VANTRY_COM_H
#define VANTRY_COM_H

#include "vantry/com_api.h"
#include "vantry/com_hosting.h"
#include "vantry/com_interfaces.h"
#include "vantry/com_registry.h"
#include "vantry/com_typelib.h"
#include "vantry/com_types.h"

#endif /* VANTRY_COM_H */
