/* The constants of the Vantry component that do not come from its type library's identifiers:
 * the programmatic identifier and the members' dispatch ids, for C and C++ clients on Linux and
 * Windows alike (vantry/vantry.h of each platform includes this one). Plain macros. */
#ifndef VANTRY_VANTRY_CONSTANTS_H
#define VANTRY_VANTRY_CONSTANTS_H

#include "vantry/com_types.h"

/* The programmatic identifier both deliverables register. */
#define VANTRY_PROG_ID "Vantry.cVantry"

/* Dispatch ids of the three members, as the type library declares them. */
#define DISPID_VANTRY_OPENXMLFILE ((DISPID)0x60030000)
#define DISPID_VANTRY_GETSETTING ((DISPID)0x60030001)
#define DISPID_VANTRY_SAVESETTING ((DISPID)0x60030002)
/* Dispatch ids of _cVantry2's members. */
#define DISPID_VANTRY_HASSETTING ((DISPID)0x60030003)
#define DISPID_VANTRY_DELETESETTING ((DISPID)0x60030004)
#define DISPID_VANTRY_GETALLSETTINGS ((DISPID)0x60030005)
#define DISPID_VANTRY_GETSECTIONS ((DISPID)0x60030006)
#define DISPID_VANTRY_GETAPPLICATIONS ((DISPID)0x60030007)
#define DISPID_VANTRY_SETSETTING ((DISPID)0x60030008)
#define DISPID_VANTRY_AUTOSAVE ((DISPID)0x60030009)
#define DISPID_VANTRY_SAVE ((DISPID)0x6003000A)

#endif /* VANTRY_VANTRY_CONSTANTS_H */
