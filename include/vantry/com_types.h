/* The component object model's standard data types, status codes and constants, with the
 * platform's names, widths and layouts, for C11 and C++20 clients alike. Part of the component
 * runtime's installed headers (platform/com, libcomrt.so). Plain data: no state, no threads.
 * Integer widths are fixed (a LONG is 32 bits even though a C `long` is 64 on this system). */
#ifndef VANTRY_COM_TYPES_H
#define VANTRY_COM_TYPES_H

/* The platform's standard names, as its clients know them.
 * NOLINTBEGIN(readability-identifier-naming) */

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

#include "vantry/com_linkage.h"

/* Marks the runtime's exported calls; the version script keeps every other symbol local. */
#define VANTRY_COM_API __attribute__((visibility("default")))

/* The calling conventions of interface methods and of the server entry points: the platform's
 * default here (on 32-bit Windows they are __stdcall), so sources shared with Windows spell them
 * as Windows code does. */
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE

/* ---- Integer types ---------------------------------------------------------------------- */

typedef int32_t HRESULT; /* status: negative is a failure */
typedef int32_t SCODE;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t BOOL; /* 0 false, non-zero true (not the automation boolean) */
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t BYTE;
typedef int8_t CHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef float FLOAT;
typedef double DOUBLE;
typedef double DATE;
typedef uintptr_t ULONG_PTR;
typedef void* PVOID;
typedef uint32_t LCID;  /* locale; 0 is language-neutral */
typedef int32_t DISPID; /* dispatch id of a member */
typedef DISPID MEMBERID;
typedef uint32_t HREFTYPE; /* a type info's handle for a type it refers to */
typedef uint16_t VARTYPE;

/* The automation boolean: 16 bits, VARIANT_TRUE (-1) or VARIANT_FALSE (0). */
typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* ---- Status codes ------------------------------------------------------------------------ */

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define FACILITY_ITF 4
#define FACILITY_DISPATCH 2
#define FACILITY_CONTROL 10 /* 0x800A0000 + n: a raised error n seen by clients */

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_ABORT ((HRESULT)0x80004004)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_READREGDB ((HRESULT)0x80040150)
#define REGDB_E_WRITEREGDB ((HRESULT)0x80040151)
#define REGDB_E_KEYMISSING ((HRESULT)0x80040152)
#define REGDB_E_INVALIDVALUE ((HRESULT)0x80040153)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define REGDB_E_IIDNOTREG ((HRESULT)0x80040155)
#define SELFREG_E_TYPELIB ((HRESULT)0x80040200)
#define SELFREG_E_CLASS ((HRESULT)0x80040201)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9)

#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000A)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define DISP_E_UNKNOWNLCID ((HRESULT)0x8002000C)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000D)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL ((HRESULT)0x8002000F)

#define TYPE_E_INVDATAREAD ((HRESULT)0x80028018)
#define TYPE_E_UNSUPFORMAT ((HRESULT)0x80028019)
#define TYPE_E_REGISTRYACCESS ((HRESULT)0x8002801C)
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801D)
#define TYPE_E_ELEMENTNOTFOUND ((HRESULT)0x8002802B)
#define TYPE_E_IOERROR ((HRESULT)0x80028CA2)
#define TYPE_E_CANTLOADLIBRARY ((HRESULT)0x80029C4A)

/* ---- Identifiers ------------------------------------------------------------------------- */

/* A 128-bit identifier, written {Data1-Data2-Data3-Data4[0..1]-Data4[2..7]} in hexadecimal. */
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

/* Identifiers are passed by reference in C++ and by pointer in C: the same machine code. */
#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#endif

/* ---- Text -------------------------------------------------------------------------------- */

/* UTF-16 code unit. */
typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

/* A counted UTF-16 text allocated by SysAllocString*: the pointer addresses the first code unit,
 * preceded by a 32-bit byte length and followed by a NUL. A null BSTR is the empty text. */
typedef OLECHAR* BSTR;

/* ---- VARIANT ----------------------------------------------------------------------------- */

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF
};

#ifdef __cplusplus
struct IUnknown;
struct IDispatch;
#else
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
#endif

/* ---- SAFEARRAY --------------------------------------------------------------------------- */

/* One dimension of a safe array: its element count and lower bound. */
typedef struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;

/* A safe array descriptor in the platform's layout. The bounds are kept last dimension first, as
 * the platform's SafeArrayCreate stores them: read them with SafeArrayGetLBound/GetUBound. The
 * elements lie with the first dimension varying fastest. The element type (FADF_HAVEVARTYPE) sits
 * in the four bytes before the descriptor; SafeArrayGetVartype reads it. */
typedef struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

/* The value of a VT_RECORD variant; records are not supported by this runtime, the member only
 * gives the union its platform size. */
typedef struct VARIANT_RECORD {
  PVOID pvRecord;
  PVOID pRecInfo;
} VARIANT_RECORD;

/* A typed value: `vt`, three reserved words, then the value; 24 bytes on x86-64. VariantInit makes
 * it VT_EMPTY; VariantClear frees what it owns (a BSTR, an interface reference). */
typedef struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    struct VARIANT* pvarVal;
    SAFEARRAY* parray;   /* VT_ARRAY | element type: owned by the variant */
    SAFEARRAY** pparray; /* VT_BYREF | VT_ARRAY | element type */
    PVOID byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    VARIANT_RECORD recVal;
  };
} VARIANT;
typedef VARIANT VARIANTARG;

#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_ERROR(v) ((v)->scode)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_BOOLREF(v) ((v)->pboolVal)
#define V_VARIANTREF(v) ((v)->pvarVal)
#define V_ARRAY(v) ((v)->parray)

/* VariantChangeType flags. */
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02 /* booleans become "True"/"False" rather than "-1"/"0" */

/* ---- Dispatch ---------------------------------------------------------------------------- */

/* The arguments of IDispatch::Invoke. rgvarg holds them in REVERSE order (the last argument
 * first); the first cNamedArgs entries are the named ones, whose parameter indexes are in
 * rgdispidNamedArgs. */
typedef struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

/* What IDispatch::Invoke fills when it returns DISP_E_EXCEPTION. The caller frees the three
 * texts with SysFreeString. scode is the member's failure status (wCode is then 0). */
typedef struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct EXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define DISPID_UNKNOWN ((DISPID)-1)
#define DISPID_VALUE ((DISPID)0)
#define DISPID_PROPERTYPUT ((DISPID)-3)
#define MEMBERID_NIL DISPID_UNKNOWN

/* Creation contexts (only in-process servers exist here). */
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

/* ---- Layout checks ----------------------------------------------------------------------- */

#ifdef __cplusplus
#define VANTRY_COM_STATIC_ASSERT static_assert
#else
#define VANTRY_COM_STATIC_ASSERT _Static_assert
#endif
VANTRY_COM_STATIC_ASSERT(sizeof(GUID) == 16, "GUID is 16 bytes");
VANTRY_COM_STATIC_ASSERT(sizeof(VARIANT_BOOL) == 2, "VARIANT_BOOL is 16 bits");
VANTRY_COM_STATIC_ASSERT(sizeof(OLECHAR) == 2, "OLECHAR is a UTF-16 code unit");
VANTRY_COM_STATIC_ASSERT(offsetof(VARIANT, lVal) == 8, "VARIANT value follows four words");
#if defined(__x86_64__) || defined(__aarch64__)
VANTRY_COM_STATIC_ASSERT(sizeof(VARIANT) == 24, "VARIANT is 24 bytes on 64-bit systems");
VANTRY_COM_STATIC_ASSERT(sizeof(DISPPARAMS) == 24, "DISPPARAMS layout");
VANTRY_COM_STATIC_ASSERT(offsetof(EXCEPINFO, scode) == 56, "EXCEPINFO layout");
VANTRY_COM_STATIC_ASSERT(sizeof(SAFEARRAY) == 32, "SAFEARRAY layout");
VANTRY_COM_STATIC_ASSERT(offsetof(SAFEARRAY, pvData) == 16, "SAFEARRAY layout");
#endif

/* NOLINTEND(readability-identifier-naming) */

#endif /* VANTRY_COM_TYPES_H */
