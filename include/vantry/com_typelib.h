/* Type libraries as clients read them: the descriptions (TYPEATTR, FUNCDESC, ELEMDESC, ...) and
 * the interfaces ITypeLib and ITypeInfo, in the platform's layout and slot order. Part of the
 * component runtime's installed headers. A loaded library is immutable, so its objects may be read
 * from any thread; each description handed out is the caller's until released.
 *
 * Every slot of the platform's vtables is present so slot numbers match; the ones this system has
 * no use for answer E_NOTIMPL (GetTypeComp, GetDllEntry, AddressOfMember, CreateInstance, GetMops,
 * ITypeLib::GetTypeComp) or TYPE_E_ELEMENTNOTFOUND (GetVarDesc: libraries hold no variables). */
#ifndef VANTRY_COM_TYPELIB_H
#define VANTRY_COM_TYPELIB_H

/* The platform's standard names, as its clients know them.
 * NOLINTBEGIN(readability-identifier-naming) */

#include "vantry/com_interfaces.h"

#ifdef __cplusplus
struct ITypeLib;
struct ITypeComp; /* not provided: its slots answer E_NOTIMPL */
struct VARDESC;   /* not provided: libraries hold no variables */
struct ARRAYDESC; /* not provided: no arrays */
#else
typedef struct ITypeLib ITypeLib;
typedef struct ITypeComp ITypeComp;
typedef struct VARDESC VARDESC;
typedef struct ARRAYDESC ARRAYDESC;
#endif

VANTRY_COM_BEGIN_C

/* {00020401-0000-0000-C000-000000000046} */
VANTRY_COM_API extern const IID IID_ITypeInfo;
/* {00020402-0000-0000-C000-000000000046} */
VANTRY_COM_API extern const IID IID_ITypeLib;

VANTRY_COM_END_C

typedef enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4, /* a dispatch interface; a dual one also has TYPEFLAG_FDUAL */
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7
} TYPEKIND;

typedef enum FUNCKIND {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4
} FUNCKIND;

typedef enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;

typedef enum CALLCONV { CC_CDECL = 1, CC_STDCALL = 4 } CALLCONV;

/* SYS_LINUX64 is this system's own kind; its registry subkey is "linux64". */
typedef enum SYSKIND { SYS_WIN32 = 1, SYS_WIN64 = 3, SYS_LINUX64 = 4 } SYSKIND;

/* TYPEATTR.wTypeFlags */
#define TYPEFLAG_FAPPOBJECT 0x1
#define TYPEFLAG_FCANCREATE 0x2
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FRESTRICTED 0x200
#define TYPEFLAG_FAGGREGATABLE 0x400
#define TYPEFLAG_FDISPATCHABLE 0x1000

/* FUNCDESC.wFuncFlags */
#define FUNCFLAG_FRESTRICTED 0x1
#define FUNCFLAG_FHIDDEN 0x40
#define FUNCFLAG_FDEFAULTBIND 0x20

/* PARAMDESC.wParamFlags */
#define PARAMFLAG_NONE 0x0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
#define PARAMFLAG_FLCID 0x4
#define PARAMFLAG_FRETVAL 0x8
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20 /* pparamdescex->varDefaultValue holds the default */

/* ITypeInfo::GetImplTypeFlags */
#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4

/* TLIBATTR.wLibFlags */
#define LIBFLAG_FRESTRICTED 0x1
#define LIBFLAG_FCONTROL 0x2
#define LIBFLAG_FHIDDEN 0x4
#define LIBFLAG_FHASDISKIMAGE 0x8

/* A type: `vt` is a VT_* base type, VT_PTR (lptdesc is the pointed-to type) or VT_USERDEFINED
 * (hreftype names the type, see ITypeInfo::GetRefTypeInfo). */
typedef struct TYPEDESC {
  union {
    struct TYPEDESC* lptdesc;
    struct ARRAYDESC* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
} TYPEDESC;

typedef struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
} IDLDESC;

typedef struct PARAMDESCEX {
  ULONG cBytes; /* sizeof(PARAMDESCEX) */
  VARIANTARG varDefaultValue;
} PARAMDESCEX;
typedef PARAMDESCEX* LPPARAMDESCEX;

typedef struct PARAMDESC {
  LPPARAMDESCEX pparamdescex; /* set when wParamFlags has PARAMFLAG_FHASDEFAULT */
  USHORT wParamFlags;
} PARAMDESC;

typedef struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
} ELEMDESC;

/* One member. For an interface's functions (dual ones included) this is the vtable view:
 * elemdescFunc is HRESULT, lprgelemdescParam lists every parameter including an [out, retval]
 * one, oVft is the slot's byte offset in the vtable (slot index * sizeof(void*)). */
typedef struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
} FUNCDESC;

typedef struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft; /* bytes of the vtable, inherited slots included */
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
} TYPEATTR;

typedef struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
} TLIBATTR;

#ifdef __cplusplus

/* One type of a library: an interface, a dispatch interface or a class. `memid` MEMBERID_NIL in
 * GetDocumentation means the type itself. GetNames gives the member's name then its parameters'
 * names. GetRefTypeOfImplType(i) gives the i-th base interface (of an interface) or implemented
 * interface (of a class); GetRefTypeInfo resolves it (IDispatch and IUnknown resolve to the
 * runtime's own descriptions of them). Invoke is DispInvoke on `instance`. */
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
  virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT max_names, UINT* count) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  virtual HRESULT Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep_info, UINT* arg_err) = 0;
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc_string,
                                   DWORD* help_context, BSTR* help_file) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dll_name, BSTR* name,
                              WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** type_info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, PVOID* address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, PVOID* object) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};

/* A library: its types by index or identifier, its attributes, and its documentation (index -1
 * is the library itself: name and help string). */
struct ITypeLib : IUnknown {
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** type_info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** type_info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                   BSTR* help_file) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** type_infos, MEMBERID* ids,
                           USHORT* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

 protected:
  ~ITypeLib() = default;
};

#else /* C view */

typedef struct ITypeInfoVtbl {
  HRESULT (*QueryInterface)(ITypeInfo* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(ITypeInfo* This);
  ULONG (*Release)(ITypeInfo* This);
  HRESULT (*GetTypeAttr)(ITypeInfo* This, TYPEATTR** attr);
  HRESULT (*GetTypeComp)(ITypeInfo* This, ITypeComp** comp);
  HRESULT (*GetFuncDesc)(ITypeInfo* This, UINT index, FUNCDESC** desc);
  HRESULT (*GetVarDesc)(ITypeInfo* This, UINT index, VARDESC** desc);
  HRESULT (*GetNames)(ITypeInfo* This, MEMBERID memid, BSTR* names, UINT max_names, UINT* count);
  HRESULT (*GetRefTypeOfImplType)(ITypeInfo* This, UINT index, HREFTYPE* ref);
  HRESULT (*GetImplTypeFlags)(ITypeInfo* This, UINT index, INT* flags);
  HRESULT (*GetIDsOfNames)(ITypeInfo* This, LPOLESTR* names, UINT count, MEMBERID* ids);
  HRESULT(*Invoke)
  (ITypeInfo* This, PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
   EXCEPINFO* excep_info, UINT* arg_err);
  HRESULT(*GetDocumentation)
  (ITypeInfo* This, MEMBERID memid, BSTR* name, BSTR* doc_string, DWORD* help_context,
   BSTR* help_file);
  HRESULT(*GetDllEntry)
  (ITypeInfo* This, MEMBERID memid, INVOKEKIND kind, BSTR* dll_name, BSTR* name, WORD* ordinal);
  HRESULT (*GetRefTypeInfo)(ITypeInfo* This, HREFTYPE ref, ITypeInfo** type_info);
  HRESULT (*AddressOfMember)(ITypeInfo* This, MEMBERID memid, INVOKEKIND kind, PVOID* address);
  HRESULT (*CreateInstance)(ITypeInfo* This, IUnknown* outer, REFIID riid, PVOID* object);
  HRESULT (*GetMops)(ITypeInfo* This, MEMBERID memid, BSTR* mops);
  HRESULT (*GetContainingTypeLib)(ITypeInfo* This, ITypeLib** lib, UINT* index);
  void (*ReleaseTypeAttr)(ITypeInfo* This, TYPEATTR* attr);
  void (*ReleaseFuncDesc)(ITypeInfo* This, FUNCDESC* desc);
  void (*ReleaseVarDesc)(ITypeInfo* This, VARDESC* desc);
} ITypeInfoVtbl;
struct ITypeInfo {
  const ITypeInfoVtbl* lpVtbl;
};

typedef struct ITypeLibVtbl {
  HRESULT (*QueryInterface)(ITypeLib* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(ITypeLib* This);
  ULONG (*Release)(ITypeLib* This);
  UINT (*GetTypeInfoCount)(ITypeLib* This);
  HRESULT (*GetTypeInfo)(ITypeLib* This, UINT index, ITypeInfo** type_info);
  HRESULT (*GetTypeInfoType)(ITypeLib* This, UINT index, TYPEKIND* kind);
  HRESULT (*GetTypeInfoOfGuid)(ITypeLib* This, REFGUID guid, ITypeInfo** type_info);
  HRESULT (*GetLibAttr)(ITypeLib* This, TLIBATTR** attr);
  HRESULT (*GetTypeComp)(ITypeLib* This, ITypeComp** comp);
  HRESULT(*GetDocumentation)
  (ITypeLib* This, INT index, BSTR* name, BSTR* doc_string, DWORD* help_context, BSTR* help_file);
  HRESULT (*IsName)(ITypeLib* This, LPOLESTR name, ULONG hash, BOOL* found);
  HRESULT(*FindName)
  (ITypeLib* This, LPOLESTR name, ULONG hash, ITypeInfo** type_infos, MEMBERID* ids, USHORT* found);
  void (*ReleaseTLibAttr)(ITypeLib* This, TLIBATTR* attr);
} ITypeLibVtbl;
struct ITypeLib {
  const ITypeLibVtbl* lpVtbl;
};

#endif /* __cplusplus */

/* NOLINTEND(readability-identifier-naming) */

#endif /* VANTRY_COM_TYPELIB_H */
