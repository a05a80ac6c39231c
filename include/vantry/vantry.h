/* The Vantry component as its clients see it: the identifiers of its type library, class and
 * interfaces, and the dual interfaces _cVantry (published, unchanged) and _cVantry2 (derived from
 * it, with the members added since) in a C++ view and a C view (explicit vtable).
 * Installed header of the server (Vantry.so, VantryBase.so); the identifiers are constant data
 * defined here, so a client needs no library of ours beyond libcomrt. It brings the runtime's
 * calls a client makes (CoCreateInstance, the BSTR and error information calls: vantry/com_api.h)
 * along, so this one include is enough. An instance is used on the thread that made it
 * (apartment threading). */
#ifndef VANTRY_VANTRY_H
#define VANTRY_VANTRY_H

/* The names the interface definition gives, as clients know them.
 * NOLINTBEGIN(readability-identifier-naming) */

#include "vantry/com_api.h"
#include "vantry/com_interfaces.h"
#include "vantry/vantry_constants.h"

#ifdef __cplusplus

/* Library Vantry 1.1 (1.0 described _cVantry alone): {5A47C69C-0FCA-4FAB-AB92-5B329C24AAFE} */
inline constexpr GUID LIBID_Vantry = {
    0x5A47C69C, 0x0FCA, 0x4FAB, {0xAB, 0x92, 0x5B, 0x32, 0x9C, 0x24, 0xAA, 0xFE}};
/* Interface _cVantry 1.0: {DB0F1CDD-FD6C-4F11-A4E9-8D24045F7729} */
inline constexpr IID IID__cVantry = {
    0xDB0F1CDD, 0xFD6C, 0x4F11, {0xA4, 0xE9, 0x8D, 0x24, 0x04, 0x5F, 0x77, 0x29}};
/* Interface _cVantry2 1.0: {513D2E4C-57DE-4C50-A8D1-829B63C728F3} */
inline constexpr IID IID__cVantry2 = {
    0x513D2E4C, 0x57DE, 0x4C50, {0xA8, 0xD1, 0x82, 0x9B, 0x63, 0xC7, 0x28, 0xF3}};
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

/* The members added to the settings store, behind the same object (QueryInterface for
 * IID__cVantry2; its IDispatch knows them all). Slots continue after _cVantry's, from 10. Names are
 * looked up as GetSetting looks them up. Members that fail return a failure status with the
 * thread's error information set: Source and a Description naming the cause (and the file, for
 * a failed save); the status is the raised number, or 0x800A0000 + n for a small one. */
struct _cVantry2 : _cVantry {
  /* *result VARIANT_TRUE when the key exists (GetSetting would find it), else VARIANT_FALSE. */
  virtual HRESULT HasSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                             VARIANT_BOOL* result) = 0;
  /* Removes the key, or the whole section when `a_sKey` is empty, or the whole application when
   * both are empty, then saves as SaveSetting does (unless AutoSave is off). *result VARIANT_TRUE
   * when something was removed. */
  virtual HRESULT DeleteSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey,
                                VARIANT_BOOL* result) = 0;
  /* The section's keys and values: *result is VT_ARRAY | VT_VARIANT, an array of VARIANTs of two
   * dimensions, n rows from 0 by 2 columns (0 the key, 1 the value, each a VARIANT holding a
   * VT_BSTR); 0 rows when there are none. A name that occurs twice is listed once, with the
   * value GetSetting gives. Free with VariantClear. */
  virtual HRESULT GetAllSettings(BSTR a_sAppName, BSTR a_sSection, VARIANT* result) = 0;
  /* The names of the application's sections, or of all applications: *result is
   * VT_ARRAY | VT_VARIANT, an array of VARIANTs of one dimension from 0, each holding a VT_BSTR;
   * no elements when there are none. */
  virtual HRESULT GetSections(BSTR a_sAppName, VARIANT* result) = 0;
  virtual HRESULT GetApplications(VARIANT* result) = 0;
  /* SaveSetting that reports its failures: S_OK only when the value is stored (and saved, unless
   * AutoSave is off). A refused write changes neither the file nor what a later save writes. */
  virtual HRESULT SetSetting(BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sValue) = 0;
  /* Whether writes and deletions save at once (the default, VARIANT_TRUE). With it off they
   * change the document only, until Save. */
  virtual HRESULT get_AutoSave(VARIANT_BOOL* result) = 0;
  virtual HRESULT put_AutoSave(VARIANT_BOOL a_bAutoSave) = 0;
  /* Writes the whole document in one atomic save, failing like SetSetting. */
  virtual HRESULT Save() = 0;

 protected:
  ~_cVantry2() = default;
};

#else /* C view */

#define VANTRY_GUID_UNUSED __attribute__((unused))
static const GUID LIBID_Vantry VANTRY_GUID_UNUSED = {
    0x5A47C69C, 0x0FCA, 0x4FAB, {0xAB, 0x92, 0x5B, 0x32, 0x9C, 0x24, 0xAA, 0xFE}};
static const IID IID__cVantry VANTRY_GUID_UNUSED = {
    0xDB0F1CDD, 0xFD6C, 0x4F11, {0xA4, 0xE9, 0x8D, 0x24, 0x04, 0x5F, 0x77, 0x29}};
static const IID IID__cVantry2 VANTRY_GUID_UNUSED = {
    0x513D2E4C, 0x57DE, 0x4C50, {0xA8, 0xD1, 0x82, 0x9B, 0x63, 0xC7, 0x28, 0xF3}};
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

typedef struct _cVantry2 _cVantry2;

/* _cVantry's slots, then the added members (slot 10 on). */
typedef struct _cVantry2Vtbl {
  HRESULT (*QueryInterface)(_cVantry2* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(_cVantry2* This);
  ULONG (*Release)(_cVantry2* This);
  HRESULT (*GetTypeInfoCount)(_cVantry2* This, UINT* count);
  HRESULT (*GetTypeInfo)(_cVantry2* This, UINT index, LCID lcid, ITypeInfo** type_info);
  HRESULT(*GetIDsOfNames)
  (_cVantry2* This, REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT(*Invoke)
  (_cVantry2* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
   VARIANT* result, EXCEPINFO* excep_info, UINT* arg_err);
  HRESULT(*OpenXMLFile)
  (_cVantry2* This, BSTR a_sFilename, VARIANT_BOOL a_bCreate, VARIANT_BOOL* result);
  HRESULT(*GetSetting)
  (_cVantry2* This, BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sDefault, BSTR* result);
  HRESULT(*SaveSetting)
  (_cVantry2* This, BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sValue);
  HRESULT(*HasSetting)
  (_cVantry2* This, BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, VARIANT_BOOL* result);
  HRESULT(*DeleteSetting)
  (_cVantry2* This, BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, VARIANT_BOOL* result);
  HRESULT (*GetAllSettings)(_cVantry2* This, BSTR a_sAppName, BSTR a_sSection, VARIANT* result);
  HRESULT (*GetSections)(_cVantry2* This, BSTR a_sAppName, VARIANT* result);
  HRESULT (*GetApplications)(_cVantry2* This, VARIANT* result);
  HRESULT(*SetSetting)
  (_cVantry2* This, BSTR a_sAppName, BSTR a_sSection, BSTR a_sKey, BSTR a_sValue);
  HRESULT (*get_AutoSave)(_cVantry2* This, VARIANT_BOOL* result);
  HRESULT (*put_AutoSave)(_cVantry2* This, VARIANT_BOOL a_bAutoSave);
  HRESULT (*Save)(_cVantry2* This);
} _cVantry2Vtbl;

struct _cVantry2 {
  const _cVantry2Vtbl* lpVtbl;
};

#endif /* __cplusplus */

/* NOLINTEND(readability-identifier-naming) */

#endif /* VANTRY_VANTRY_H */
