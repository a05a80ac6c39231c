/* ITypeLib, ITypeInfo and their descriptions on Windows: ole32 and oleaut32 themselves (com_types.h
 * includes their headers). */
#ifndef VANTRY_COM_TYPELIB_H
#define VANTRY_COM_TYPELIB_H

#include "vantry/com_types.h"

#endif /* VANTRY_COM_TYPELIB_H */
