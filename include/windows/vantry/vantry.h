/* The Vantry component as its Windows clients see it: the header that widl writes from
 * server/Vantry.idl (the identifiers, _cVantry in its C++ and C views), and the programmatic
 * identifier. Link the identifiers' definitions with vantry_identifiers (widl's
 * _i.c of the same file). */
#ifndef VANTRY_VANTRY_H
#define VANTRY_VANTRY_H

#include "vantry/com_interfaces.h"
#include "vantry/vantry_idl.h"

/* The programmatic identifier both deliverables register. Late-bound clients find the dispatch
 * ids by name (GetIDsOfNames) or in the type library. */
#define VANTRY_PROG_ID "Vantry.cVantry"

#endif /* VANTRY_VANTRY_H */
