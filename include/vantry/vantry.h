/* The Vantry component as its clients see it: the identifiers of its type library, class and
 * interface, and the dual interface _cVantry in a C++ view and a C view (explicit vtable).
 * Installed header of the server (Vantry.so, VantryBase.so); the identifiers are constant data
 * defined here, so a client needs no library of ours beyond libcomrt. It brings the runtime's
 * calls a client makes (CoCreateInstance, the BSTR and error information calls: vantry/com_api.h)
 * along, so this one include is enough. An instance is used on the thread that made it
 * (apartment threading). */
#ifndef VANTRY_VANTRY_H
#define VANTRY_VANTRY_H

#include "vantry/com_api.h"
#include "vantry/com_interfaces.h"

/* The programmatic identifier both deliverables register. */
#define VANTRY_PROG_ID "Vantry.cVantry"

/* Dispatch ids of the three members, as the type library declares them. */
#define DISPID_VANTRY_OPENXMLFILE ((DISPID)0x60030000)
#define DISPID_VANTRY_GETSETTING ((DISPID)0x60030001)
#define DISPID_VANTRY_SAVESETTING ((DISPID)0x60030002)

#ifdef __cplusplus

/* Library Vantry 1.0: {5A47C69C-0FCA-4FAB-AB92-5B329C24AAFE} */
inline constexpr GUID LIBID_Vantry = {
    0x5A47C69C, 0x0FCA, 0x4FAB, {0xAB, 0x92, 0x5B, 0x32, 0x9C, 0x24, 0xAA, 0xFE}};
/* Interface _cVantry 1.0: {DB0F1CDD-FD6C-4F11-A4E9-8D24045F7729} */
inline constexpr IID IID__cVantry = {
    0xDB0F1CDD, 0xFD6C, 0x4F11, {0xA4, 0xE9, 0x8D, 0x24, 0x04, 0x5F, 0x77, 0x29}};
/* Class cVantry 1.0: {979C4B8E-1AC9-411F-BDC8-56274AE83F72} */
inline constexpr CLSID CLSID_cVantry = {
    0x979C4B8E, 0x1AC9, 0x411F, {0xBD, 0xC8, 0x56, 0x27, 0x4A, 0xE8, 0x3F, 0x72}};

/* The settings store. Its vtable continues IDispatch's seven slots with the three members; each
 * returns the call's status, the result (if any) in the last parameter. Texts are passed by value:
 * the callee copies what it keeps; the caller frees a returned BSTR with SysFreeString. */
struct _cVantry : IDispatch {
  /* Binds the instance to the settings file `a_sFilename`, creating it with an empty root element
   * when it is missing and `a_bCreate` is non-zero. S_OK with *result VARIANT_TRUE; on failure the
   * failure status with the thread's error information set (Source, Description) and the instance
   * Closed, e.g. 0x800A0035 for a missing file with `a_bCreate` VARIANT_FALSE. */
  virtual HRESULT OpenXMLFile(BSTR a_sFilename, VARIANT_BOOL a_bCreate, VARIANT_BOOL* result) = 0;
  /* The value of the key, `a_sDefault` when the key is missing, the empty text when the instance
   * is Closed or the names cannot be looked up. S_OK (E_POINTER for a null result, E_OUTOFMEMORY
   * when the result cannot be allocated). */
  virtual HRESULT GetSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sDefault,
                             BSTR* result) = 0;
  /* Stores the value and saves the whole file. S_OK even when nothing could be written (a Closed
   * instance, an unwritable file): read the value back to confirm it landed. */
  virtual HRESULT SaveSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sValue) = 0;

 protected:
  ~_cVantry() = default;
};

#else /* C view */

#define VANTRY_GUID_UNUSED __attribute__((unused))
static const GUID LIBID_Vantry VANTRY_GUID_UNUSED = {
    0x5A47C69C, 0x0FCA, 0x4FAB, {0xAB, 0x92, 0x5B, 0x32, 0x9C, 0x24, 0xAA, 0xFE}};
static const IID IID__cVantry VANTRY_GUID_UNUSED = {
    0xDB0F1CDD, 0xFD6C, 0x4F11, {0xA4, 0xE9, 0x8D, 0x24, 0x04, 0x5F, 0x77, 0x29}};
static const CLSID CLSID_cVantry VANTRY_GUID_UNUSED = {
    0x979C4B8E, 0x1AC9, 0x411F, {0xBD, 0xC8, 0x56, 0x27, 0x4A, 0xE8, 0x3F, 0x72}};
#undef VANTRY_GUID_UNUSED

typedef struct _cVantry _cVantry;

typedef struct _cVantryVtbl {
  HRESULT (*QueryInterface)(_cVantry* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(_cVantry* This);
  ULONG (*Release)(_cVantry* This);
  HRESULT (*GetTypeInfoCount)(_cVantry* This, UINT* count);
  HRESULT (*GetTypeInfo)(_cVantry* This, UINT index, LCID lcid, ITypeInfo** type_info);
  HRESULT(*GetIDsOfNames)
  (_cVantry* This, REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT(*Invoke)
  (_cVantry* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
   VARIANT* result, EXCEPINFO* excep_info, UINT* arg_err);
  HRESULT(*OpenXMLFile)
  (_cVantry* This, BSTR a_sFilename, VARIANT_BOOL a_bCreate, VARIANT_BOOL* result);
  HRESULT(*GetSetting)
  (_cVantry* This, BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sDefault, BSTR* result);
  HRESULT(*SaveSetting)
  (_cVantry* This, BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sValue);
} _cVantryVtbl;

struct _cVantry {
  const _cVantryVtbl* lpVtbl;
};

#endif /* __cplusplus */

#endif /* VANTRY_VANTRY_H */
