/* C linkage for the component runtime's headers, shared by both platforms' com_types.h:
 * VANTRY_COM_BEGIN_C ... VANTRY_COM_END_C around declarations, VANTRY_COM_EXTERN_C before one. */
#ifndef VANTRY_COM_LINKAGE_H
#define VANTRY_COM_LINKAGE_H

#ifdef __cplusplus
#define VANTRY_COM_EXTERN_C extern "C"
#define VANTRY_COM_BEGIN_C extern "C" {
#define VANTRY_COM_END_C }
#else
#define VANTRY_COM_EXTERN_C extern
#define VANTRY_COM_BEGIN_C
#define VANTRY_COM_END_C
#endif

#endif /* VANTRY_COM_LINKAGE_H */
