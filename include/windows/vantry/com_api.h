/* BSTR, VARIANT, creation, error information, type libraries and standard dispatch on Windows:
 * ole32 and oleaut32 themselves (com_types.h includes their headers), and the UTF-8 text
 * routines of the Linux runtime for clients (com_text.h). */
#ifndef VANTRY_COM_API_H
#define VANTRY_COM_API_H

#include "vantry/com_text.h"
#include "vantry/com_types.h"

#endif /* VANTRY_COM_API_H */
