/* The Vantry component as its Windows clients see it: the header that widl writes from
 * server/Vantry.idl (the identifiers, _cVantry and _cVantry2 in their C++ and C views), and the
 * programmatic identifier and dispatch ids, shared with Linux (include/vantry/vantry_constants.h,
 * found behind include/windows). Link the identifiers' definitions with vantry_identifiers
 * (widl's _i.c of the same file). */
#ifndef VANTRY_VANTRY_H
#define VANTRY_VANTRY_H

#include "vantry/com_interfaces.h"
#include "vantry/vantry_constants.h"
#include "vantry/vantry_idl.h"

#endif /* VANTRY_VANTRY_H */
