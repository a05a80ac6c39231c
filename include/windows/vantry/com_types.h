/* The component object model's types, status codes and constants on Windows: the platform's own
 * headers, with the few names of ours that the shared headers (com_hosting.h) and the server
 * use. The Windows build puts include/windows ahead of include, so "vantry/com_types.h" is this
 * file there. */
#ifndef VANTRY_COM_TYPES_H
#define VANTRY_COM_TYPES_H

#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include "vantry/com_linkage.h"

/* Nothing to mark: each module's .def file names what it exports. */
#define VANTRY_COM_API

#endif /* VANTRY_COM_TYPES_H */
