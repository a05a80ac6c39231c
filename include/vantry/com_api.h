/* The component runtime's calls, exported with C linkage from libcomrt.so: texts, variants,
 * identifiers, object creation, error information, type libraries and generic dispatch. Part of
 * the runtime's installed headers. One runtime per process holds the loaded-module table and each
 * thread's error information. Every call is safe from any thread unless it says otherwise; no
 * call lets an exception escape. Memory handed out is freed with the call named beside it. */
#ifndef VANTRY_COM_API_H
#define VANTRY_COM_API_H

#include "vantry/com_interfaces.h"
#include "vantry/com_typelib.h"

VANTRY_COM_BEGIN_C

/* ---- Runtime lifetime -------------------------------------------------------------------- */

/* Accepted for clients written for apartments: CoInitialize gives S_OK (the runtime needs no
 * set-up) and CoUninitialize does nothing. `reserved` must be null. */
VANTRY_COM_API HRESULT CoInitialize(PVOID reserved);
VANTRY_COM_API void CoUninitialize(void);

/* Memory shared between runtime and clients (texts of ProgIDFromCLSID, ComBstrToUtf8, registry
 * values). CoTaskMemAlloc gives null when out of memory; CoTaskMemFree accepts null. */
VANTRY_COM_API PVOID CoTaskMemAlloc(size_t size);
VANTRY_COM_API void CoTaskMemFree(PVOID memory);

/* ---- BSTR -------------------------------------------------------------------------------- */

/* A new BSTR holding the NUL-terminated `text` (null `text` gives null, the empty text); null
 * when out of memory. Free with SysFreeString. */
VANTRY_COM_API BSTR SysAllocString(LPCOLESTR text);
/* A new BSTR of `length` code units copied from `text`, or left zeroed when `text` is null; it
 * may hold NULs. Null when out of memory. */
VANTRY_COM_API BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
/* A new BSTR of `length` bytes copied from `bytes` (zeroed when null). */
VANTRY_COM_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
/* Frees a BSTR; null is accepted. */
VANTRY_COM_API void SysFreeString(BSTR text);
/* Length in code units (0 for null), read from the prefix: embedded NULs count. */
VANTRY_COM_API UINT SysStringLen(BSTR text);
/* Length in bytes (0 for null). */
VANTRY_COM_API UINT SysStringByteLen(BSTR text);

/* This system's text is UTF-8. Text that is not well-formed is refused, never repaired. */
/* A new BSTR from `length` bytes of UTF-8 in *result (null for the empty text). S_OK;
 * E_INVALIDARG for ill-formed UTF-8, with error information (Source "ComUtf8ToBstr") whose
 * Description says where, e.g. "The text is not valid UTF-8: byte 0xFF at offset 2"; E_POINTER;
 * E_OUTOFMEMORY. *result is null on failure. */
VANTRY_COM_API HRESULT ComUtf8ToBstr(const char* text, size_t length, BSTR* result);
/* `text` as UTF-8 in *result, NUL-terminated and freed with CoTaskMemFree (a null BSTR gives
 * ""), and its length in bytes, embedded NULs included, in *length unless `length` is null.
 * S_OK; E_INVALIDARG for an unpaired surrogate or an odd number of bytes (a BSTR made by
 * SysAllocStringByteLen), with error information (Source "ComUtf8FromBstr") saying which and
 * where; E_POINTER; E_OUTOFMEMORY. */
VANTRY_COM_API HRESULT ComUtf8FromBstr(BSTR text, char** result, size_t* length);
/* `text` as UTF-8 into the caller's `buffer` of `capacity` bytes (not NUL-terminated), and its
 * length in bytes in *length, so a client fills a string of its own with no copy in between.
 * S_OK when it fits; S_FALSE when it needs more than `capacity` bytes, with *length the size
 * needed and `buffer` holding nothing of use. ASCII text needs SysStringLen(text) bytes.
 * E_INVALIDARG for an unpaired surrogate, with error information as ComUtf8FromBstr's (Source
 * "ComUtf8FromBstrInto"); E_POINTER. */
VANTRY_COM_API HRESULT ComUtf8FromBstrInto(BSTR text, char* buffer, size_t capacity,
                                           size_t* length);
/* The same as a value: ComUtf8ToBstr's BSTR, or null on failure (or for an empty text). */
VANTRY_COM_API BSTR ComBstrFromUtf8(const char* text, size_t length);
/* The same as a value: ComUtf8FromBstr's text, or null on failure. */
VANTRY_COM_API char* ComBstrToUtf8(BSTR text);

/* ---- VARIANT ----------------------------------------------------------------------------- */

/* Makes `v` VT_EMPTY without reading it. */
VANTRY_COM_API void VariantInit(VARIANTARG* v);
/* Frees what `v` owns (a BSTR, a reference, an array; by-reference values are not owned) and
 * makes it VT_EMPTY. DISP_E_BADVARTYPE (and `v` untouched) for a type this runtime does not know.
 */
VANTRY_COM_API HRESULT VariantClear(VARIANTARG* v);
/* Clears `dest`, then makes it an independent copy of `src` (BSTR duplicated, reference added,
 * array copied with SafeArrayCopy). */
VANTRY_COM_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
/* Converts `src` (followed through VT_BYREF) to type `vt` into `dest` (`dest` may be `src`; it
 * is cleared first). Numbers, booleans, texts, VT_EMPTY and VT_ERROR convert as the automation
 * rules say, with the invariant locale: booleans become "-1"/"0" (or "True"/"False" with
 * VARIANT_ALPHABOOL) as text and -1/0 as numbers; texts become booleans from "True"/"False"
 * (any case) or a number (non-zero is true); numbers become booleans as non-zero. Gives
 * DISP_E_TYPEMISMATCH for text that is not a number or boolean and for VT_NULL,
 * DISP_E_OVERFLOW when the value does not fit, DISP_E_BADVARTYPE for an unknown type; on failure
 * `dest` is left as it was. */
VANTRY_COM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags,
                                         VARTYPE vt);

/* ---- SAFEARRAY --------------------------------------------------------------------------- */

/* Element types: VT_VARIANT, VT_BSTR, VT_UNKNOWN, VT_DISPATCH and the fixed-size scalars (VT_I1 to
 * VT_UINT, VT_R4, VT_R8, VT_DATE, VT_BOOL, VT_ERROR). Indexes are given first dimension first.
 * New arrays have their elements zeroed (empty variants, null texts and interfaces). */

/* A new array of `dims` dimensions whose bounds are `bounds` (first dimension first), or null
 * for an element type not listed above, no dimensions, or too many elements for memory. Free with
 * SafeArrayDestroy. */
VANTRY_COM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
/* A one-dimensional array of `count` elements from index `lower`. */
VANTRY_COM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower, ULONG count);
/* Frees the elements (texts, references, variants) and the array; null is accepted.
 * DISP_E_ARRAYISLOCKED while the array is locked (nothing is freed). */
VANTRY_COM_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
/* The number of dimensions (0 for null) and the size of one element in bytes. */
VANTRY_COM_API UINT SafeArrayGetDim(SAFEARRAY* array);
VANTRY_COM_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
/* The element type. E_INVALIDARG for null, DISP_E_BADVARTYPE when the array carries none. */
VANTRY_COM_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
/* The lower or upper bound of dimension `dim` (1 is the first). DISP_E_BADINDEX for a dimension
 * the array does not have. An empty dimension's upper bound is its lower bound minus one. */
VANTRY_COM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
VANTRY_COM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
/* Counts a lock (the data stays where it is while locked) or releases one (E_UNEXPECTED when the
 * array is not locked). */
VANTRY_COM_API HRESULT SafeArrayLock(SAFEARRAY* array);
VANTRY_COM_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
/* Locks the array and gives its data; SafeArrayUnaccessData unlocks it. */
VANTRY_COM_API HRESULT SafeArrayAccessData(SAFEARRAY* array, PVOID* data);
VANTRY_COM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
/* The address of the element at `indexes` (one per dimension) in a locked array's data.
 * DISP_E_BADINDEX when an index is out of its bounds. */
VANTRY_COM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indexes, PVOID* element);
/* A copy of the element at `indexes` into `value`: a VARIANT* (initialised, then VariantCopy),
 * a BSTR* (a new text), an interface pointer's slot (a reference added) or the scalar's storage.
 * The caller frees what it receives. DISP_E_BADINDEX out of bounds. */
VANTRY_COM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indexes, PVOID value);
/* Replaces the element at `indexes` with a copy of `value`: a VARIANT*, a BSTR (the text
 * itself), an interface pointer itself, or the address of the scalar. The old element is freed.
 * DISP_E_BADINDEX out of bounds; on failure the old element stays. */
VANTRY_COM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indexes, PVOID value);
/* An independent copy of the whole array (texts duplicated, references added, variants copied)
 * in *copy; null `array` gives a null copy. */
VANTRY_COM_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

/* ---- Identifiers ------------------------------------------------------------------------- */

/* Writes `guid` as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex, NUL-terminated)
 * into `text` and returns the code units written including the NUL (39), or 0 when `max` < 39. */
VANTRY_COM_API int StringFromGUID2(REFGUID guid, LPOLESTR text, int max);
/* Parses the braced form (hex in any case). CO_E_CLASSSTRING when malformed. */
VANTRY_COM_API HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
VANTRY_COM_API HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
/* The registered class of a programmatic identifier (ProgID\CLSID in the registry);
 * CO_E_CLASSSTRING when it is not registered. */
VANTRY_COM_API HRESULT CLSIDFromProgID(LPCOLESTR prog_id, LPCLSID clsid);
/* The registered ProgID of `clsid`, freed with CoTaskMemFree; REGDB_E_CLASSNOTREG when none. */
VANTRY_COM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* prog_id);
/* Non-zero when the two identifiers are equal. */
VANTRY_COM_API BOOL IsEqualGUID(REFGUID a, REFGUID b);

/* ---- Creation ---------------------------------------------------------------------------- */

/* The class object (factory) of `clsid`, asked for `riid`. Only in-process servers exist:
 * `context` must include CLSCTX_INPROC_SERVER and `server_info` be null (else E_INVALIDARG).
 * Looks up CLSID\{clsid}\InprocServer32, loads the module once per process (dlopen, RTLD_NOW |
 * RTLD_LOCAL) and calls its DllGetClassObject. REGDB_E_CLASSNOTREG when the class is not
 * registered, CO_E_DLLNOTFOUND when the module cannot be loaded, CO_E_ERRORINDLL when it has no
 * DllGetClassObject, or the module's own status (CLASS_E_CLASSNOTAVAILABLE, ...). */
VANTRY_COM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, PVOID server_info,
                                        REFIID riid, PVOID* ppv);
/* A new instance of `clsid` through its factory (CoGetClassObject, then CreateInstance). */
VANTRY_COM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                                        PVOID* ppv);
/* Delayed unloading of the modules loaded by CoGetClassObject. A module whose DllCanUnloadNow
 * answers S_OK becomes a candidate for unloading; a later call unloads it once it has been a
 * candidate for at least `delay_ms` milliseconds: it answered S_OK to every call in between and
 * handed out no class object. The delay lets a thread that has just released the module's last
 * object return from the module's code before that code is unmapped. INFINITE means the default
 * delay, 10 minutes; 0 unloads every module that answers S_OK at once, and is safe only when no
 * other thread may still be leaving an object's code. `reserved` must be 0 (else nothing is
 * done). */
#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif
VANTRY_COM_API void CoFreeUnusedLibrariesEx(DWORD delay_ms, DWORD reserved);
/* CoFreeUnusedLibrariesEx(INFINITE, 0): unloads modules idle for the default delay. */
VANTRY_COM_API void CoFreeUnusedLibraries(void);

/* ---- Error information (per thread) ------------------------------------------------------ */

/* Replaces the calling thread's error information with `info` (a reference is added; null
 * clears it). `reserved` must be 0. */
VANTRY_COM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
/* Moves the calling thread's error information to *info (the caller releases it) and clears it:
 * S_OK, or S_FALSE with *info null when there is none. */
VANTRY_COM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
/* A new, empty error information object; ask it for IErrorInfo to pass to SetErrorInfo. */
VANTRY_COM_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);

/* ---- Type libraries ---------------------------------------------------------------------- */

/* The type library of the file at `path` (UTF-16): a compiled library file as vantry_tlbc writes
 * it, or a module (shared library, executable) holding it as resource "TYPELIB" 1, language 0.
 * TYPE_E_CANTLOADLIBRARY when the file cannot be read or holds none, TYPE_E_INVDATAREAD or
 * TYPE_E_UNSUPFORMAT when the library is damaged or of another format version. */
VANTRY_COM_API HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);
/* The library registered as TypeLib\{libid}\major.minor\lcid\linux64 (lcid in hex; 0 is tried
 * when `lcid` is not registered), taking the highest registered minor version not below `minor`
 * under the same major, as the platform does. TYPE_E_LIBNOTREGISTERED when absent. */
VANTRY_COM_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                      ITypeLib** lib);
/* Registers `lib`, found at `path`, in one registry update: TypeLib\{libid}\major.minor (its
 * help string), ...\lcid\linux64 = path, ...\FLAGS, ...\HELPDIR = `help_dir` (or the file's
 * folder), and Interface\{iid} (name, TypeLib, Version, ProxyStubClsid32) for each dispatch or
 * dual interface. TYPE_E_REGISTRYACCESS when the registry cannot be written. */
VANTRY_COM_API HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR path, LPCOLESTR help_dir);
/* Removes what RegisterTypeLib wrote for that library (its interfaces found through the
 * registered file when it still loads). TYPE_E_LIBNOTREGISTERED when it is not registered. */
VANTRY_COM_API HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                         SYSKIND syskind);

/* ---- Generic dispatch -------------------------------------------------------------------- */

/* Maps a member name and its parameter names to ids using `type_info`: case-insensitive; the
 * member's dispatch id first, then each parameter's index. DISP_E_UNKNOWNNAME when any name is
 * unknown (unknown ones get DISPID_UNKNOWN). */
VANTRY_COM_API HRESULT DispGetIDsOfNames(ITypeInfo* type_info, LPOLESTR* names, UINT count,
                                         DISPID* ids);
/* Calls member `id` of `instance`, an object whose vtable is described by `type_info` (an
 * interface or dual interface), the way IDispatch::Invoke is meant to:
 * - arguments come reversed in `params`; named ones are placed by parameter index;
 * - omitted trailing optional arguments and VT_ERROR/DISP_E_PARAMNOTFOUND ones get the declared
 *   default (an optional one without default is passed as VT_ERROR/DISP_E_PARAMNOTFOUND when it
 *   is a VARIANT, else DISP_E_PARAMNOTOPTIONAL);
 * - each argument is coerced to the parameter's type with VariantChangeType; DISP_E_TYPEMISMATCH
 *   or DISP_E_OVERFLOW with *arg_err = its index in rgvarg when it cannot be;
 * - the slot is called with the signature from the type library; an [out, retval] value is
 *   moved into *result (which may be null to drop it);
 * - a failing member gives DISP_E_EXCEPTION with *excep_info filled from the thread's error
 *   information (scode = the member's status; source, description, help file and context) or,
 *   when there is none, scode alone; with excep_info null the member's status is returned.
 * Other results: DISP_E_MEMBERNOTFOUND (no such id, or not callable with `flags`),
 * DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTFOUND (a named index out of range), E_INVALIDARG. */
VANTRY_COM_API HRESULT DispInvoke(PVOID instance, ITypeInfo* type_info, DISPID id, WORD flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep_info,
                                  UINT* arg_err);

VANTRY_COM_END_C

#endif /* VANTRY_COM_API_H */
