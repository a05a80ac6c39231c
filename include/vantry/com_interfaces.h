/* The standard object interfaces: IUnknown, IClassFactory, IDispatch, IErrorInfo,
 * ICreateErrorInfo and ISupportErrorInfo, with their well-known identifiers. Part of the component
 * runtime's installed headers. C++ sees abstract classes without a virtual destructor, so each
 * vtable has the C layout (slot 0 is QueryInterface); C sees the same vtables as explicit structs
 * (`obj->lpVtbl->Method(obj, ...)`). Threading is each object's own (apartment for this system). */
#ifndef VANTRY_COM_INTERFACES_H
#define VANTRY_COM_INTERFACES_H

/* The platform's standard names, as its clients know them.
 * NOLINTBEGIN(readability-identifier-naming) */

#include "vantry/com_types.h"

#ifdef __cplusplus
struct ITypeInfo;
#else
typedef struct ITypeInfo ITypeInfo;
typedef struct IClassFactory IClassFactory;
typedef struct IErrorInfo IErrorInfo;
typedef struct ICreateErrorInfo ICreateErrorInfo;
typedef struct ISupportErrorInfo ISupportErrorInfo;
#endif

VANTRY_COM_BEGIN_C

/* {00000000-0000-0000-C000-000000000046} */
VANTRY_COM_API extern const IID IID_IUnknown;
/* {00000001-0000-0000-C000-000000000046} */
VANTRY_COM_API extern const IID IID_IClassFactory;
/* {00020400-0000-0000-C000-000000000046} */
VANTRY_COM_API extern const IID IID_IDispatch;
/* {1CF2B120-547D-101B-8E65-08002B2BD119} */
VANTRY_COM_API extern const IID IID_IErrorInfo;
/* {22F03340-547D-101B-8E65-08002B2BD119} */
VANTRY_COM_API extern const IID IID_ICreateErrorInfo;
/* {DF0B3D60-548F-101B-8E65-08002B2BD119} */
VANTRY_COM_API extern const IID IID_ISupportErrorInfo;
/* The all-zero identifier: IDispatch::GetIDsOfNames and Invoke require it as `riid`. */
VANTRY_COM_API extern const IID IID_NULL;

VANTRY_COM_END_C

#ifdef __cplusplus

/* Every object's base. QueryInterface gives S_OK and an added reference for a supported `riid`,
 * else E_NOINTERFACE with *ppv null (E_POINTER for a null ppv). AddRef and Release return the new
 * count, meant for debugging; the object frees itself when it reaches 0. */
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects are freed by Release, never by delete through an interface
};

/* A class's factory. CreateInstance makes a new object and gives its `riid` interface; a non-null
 * `outer` gives CLASS_E_NOAGGREGATION. LockServer(TRUE) keeps the module loaded until the matching
 * LockServer(FALSE). */
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

/* Late binding. `riid` must be IID_NULL. GetIDsOfNames maps rgszNames[0] (a member) and the
 * following names (its parameters) to ids: DISP_E_UNKNOWNNAME when any is unknown (those get
 * DISPID_UNKNOWN). Invoke calls member `id` with DISPPARAMS (arguments reversed); on
 * DISP_E_EXCEPTION it fills *excep_info, on DISP_E_TYPEMISMATCH/DISP_E_PARAMNOTFOUND it sets
 * *arg_err to the offending index into rgvarg. A dual interface's vtable continues after Invoke. */
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** type_info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep_info, UINT* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

/* Rich error information, read by clients after a failed call. Each getter gives a new BSTR that
 * the caller frees (null for an empty field) or the stored value. */
struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* help_file) = 0;
  virtual HRESULT GetHelpContext(DWORD* help_context) = 0;

 protected:
  ~IErrorInfo() = default;
};

/* Fills an error information object made by CreateErrorInfo; the texts are copied. */
struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR help_file) = 0;
  virtual HRESULT SetHelpContext(DWORD help_context) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

/* S_OK when the object's `riid` interface reports failures through error information. */
struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

#else /* C view: the same vtables, slot for slot. */

typedef struct IUnknownVtbl {
  HRESULT (*QueryInterface)(IUnknown* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(IUnknown* This);
  ULONG (*Release)(IUnknown* This);
} IUnknownVtbl;
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

typedef struct IClassFactoryVtbl {
  HRESULT (*QueryInterface)(IClassFactory* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(IClassFactory* This);
  ULONG (*Release)(IClassFactory* This);
  HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* outer, REFIID riid, void** ppv);
  HRESULT (*LockServer)(IClassFactory* This, BOOL lock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

typedef struct IDispatchVtbl {
  HRESULT (*QueryInterface)(IDispatch* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(IDispatch* This);
  ULONG (*Release)(IDispatch* This);
  HRESULT (*GetTypeInfoCount)(IDispatch* This, UINT* count);
  HRESULT (*GetTypeInfo)(IDispatch* This, UINT index, LCID lcid, ITypeInfo** type_info);
  HRESULT(*GetIDsOfNames)
  (IDispatch* This, REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT(*Invoke)
  (IDispatch* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
   VARIANT* result, EXCEPINFO* excep_info, UINT* arg_err);
} IDispatchVtbl;
struct IDispatch {
  const IDispatchVtbl* lpVtbl;
};

typedef struct IErrorInfoVtbl {
  HRESULT (*QueryInterface)(IErrorInfo* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(IErrorInfo* This);
  ULONG (*Release)(IErrorInfo* This);
  HRESULT (*GetGUID)(IErrorInfo* This, GUID* guid);
  HRESULT (*GetSource)(IErrorInfo* This, BSTR* source);
  HRESULT (*GetDescription)(IErrorInfo* This, BSTR* description);
  HRESULT (*GetHelpFile)(IErrorInfo* This, BSTR* help_file);
  HRESULT (*GetHelpContext)(IErrorInfo* This, DWORD* help_context);
} IErrorInfoVtbl;
struct IErrorInfo {
  const IErrorInfoVtbl* lpVtbl;
};

typedef struct ICreateErrorInfoVtbl {
  HRESULT (*QueryInterface)(ICreateErrorInfo* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(ICreateErrorInfo* This);
  ULONG (*Release)(ICreateErrorInfo* This);
  HRESULT (*SetGUID)(ICreateErrorInfo* This, REFGUID guid);
  HRESULT (*SetSource)(ICreateErrorInfo* This, LPOLESTR source);
  HRESULT (*SetDescription)(ICreateErrorInfo* This, LPOLESTR description);
  HRESULT (*SetHelpFile)(ICreateErrorInfo* This, LPOLESTR help_file);
  HRESULT (*SetHelpContext)(ICreateErrorInfo* This, DWORD help_context);
} ICreateErrorInfoVtbl;
struct ICreateErrorInfo {
  const ICreateErrorInfoVtbl* lpVtbl;
};

typedef struct ISupportErrorInfoVtbl {
  HRESULT (*QueryInterface)(ISupportErrorInfo* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(ISupportErrorInfo* This);
  ULONG (*Release)(ISupportErrorInfo* This);
  HRESULT (*InterfaceSupportsErrorInfo)(ISupportErrorInfo* This, REFIID riid);
} ISupportErrorInfoVtbl;
struct ISupportErrorInfo {
  const ISupportErrorInfoVtbl* lpVtbl;
};

#endif /* __cplusplus */

/* NOLINTEND(readability-identifier-naming) */

#endif /* VANTRY_COM_INTERFACES_H */
