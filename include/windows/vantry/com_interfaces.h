/* IUnknown, IClassFactory, IDispatch and the error-information interfaces on Windows: ole32 and
 * oleaut32 themselves (com_types.h includes their headers). */
#ifndef VANTRY_COM_INTERFACES_H
#define VANTRY_COM_INTERFACES_H

#include "vantry/com_types.h"

#endif /* VANTRY_COM_INTERFACES_H */
