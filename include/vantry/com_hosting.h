/* The hosting helper for in-process servers: a module describes itself once (its classes and
 * whether it carries a type library) in a ComModule of its own static storage, and its four entry
 * points (extern "C", the only symbols its version script exports) forward to the calls below.
 * Part of the component runtime's installed headers.
 *
 *   static const ComClassInfo kClasses[] = {
 *       {&CLSID_cVantry, "cVantry", "Vantry.cVantry", "Apartment", &CreateVantry}};
 *   static ComModule g_module = {kClasses, 1, TRUE, 0, 0};
 *   HRESULT DllRegisterServer(void) { return ComRegisterServer(&g_module); }
 *   HRESULT DllUnregisterServer(void) { return ComUnregisterServer(&g_module); }
 *   HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** p) {
 *     return ComGetClassObject(&g_module, c, i, p); }
 *   HRESULT DllCanUnloadNow(void) { return ComCanUnloadNow(&g_module); }
 *
 * An instance counts itself with ComModuleAddObject/ComModuleReleaseObject and implements its
 * IDispatch half with ComModuleGetTypeInfo, DispGetIDsOfNames and DispInvoke; a failing member
 * sets ComSetErrorInfo before returning its status. The counts live in the module's ComModule, so
 * modules loaded side by side are counted apart. All calls are thread-safe; counts are atomic. */
#ifndef VANTRY_COM_HOSTING_H
#define VANTRY_COM_HOSTING_H

#include "vantry/com_interfaces.h"
#include "vantry/com_typelib.h"

VANTRY_COM_BEGIN_C

/* Makes a new instance and gives its `riid` interface in *ppv (S_OK), or fails with *ppv null
 * (E_NOINTERFACE, E_OUTOFMEMORY, ...). The instance calls ComModuleAddObject when it is created
 * and ComModuleReleaseObject when it is freed. */
typedef HRESULT (*ComCreateFunction)(REFIID riid, PVOID* ppv);

/* One creatable class of a module. */
typedef struct ComClassInfo {
  const CLSID* clsid;
  const char* name;    /* the class's readable name: default value of CLSID\{clsid} */
  const char* prog_id; /* registered as ProgID\CLSID and CLSID\{clsid}\ProgID; may be null */
  const char* threading_model; /* CLSID\{clsid}\InprocServer32 ThreadingModel, e.g. "Apartment" */
  ComCreateFunction create;
} ComClassInfo;

/* A module's description and its counts. `objects` and `locks` start at 0 and are changed only
 * through the calls below. */
typedef struct ComModule {
  const ComClassInfo* classes;
  UINT class_count;
  BOOL has_type_library; /* the module file holds resource "TYPELIB" 1, language 0 */
  ULONG objects;         /* live instances and class factories */
  ULONG locks;           /* IClassFactory::LockServer(TRUE) not yet undone */
} ComModule;

/* Registers the module file that holds `module` (found from the ComModule's own address, as an
 * absolute path), in ONE registry transaction: its type library (RegisterTypeLib's keys) when it
 * has one, then for each class CLSID\{clsid} = name, \InprocServer32 = path with
 * ThreadingModel, \ProgID, \TypeLib, \Version, and ProgID = name with \CLSID. Whatever another
 * module registered under the same identifiers is replaced. SELFREG_E_TYPELIB when the type
 * library cannot be read, SELFREG_E_CLASS when the registry cannot be written. */
VANTRY_COM_API HRESULT ComRegisterServer(const ComModule* module);

/* Removes, in one transaction, the keys ComRegisterServer wrote for this module's file: a class's
 * keys when its InprocServer32 names the file, the type library's when its path is the file.
 * Another module's registration under the same identifiers stays. S_OK also when nothing named
 * the file. */
VANTRY_COM_API HRESULT ComUnregisterServer(const ComModule* module);

/* A class factory for `clsid`, asked for `riid` (IClassFactory or IUnknown). The factory refuses
 * aggregation (CLASS_E_NOAGGREGATION), counts LockServer in module->locks (an unlock without a
 * lock gives E_UNEXPECTED and changes nothing), and counts itself in module->objects while it
 * lives. CLASS_E_CLASSNOTAVAILABLE for a class the module does not
 * have, E_NOINTERFACE for another `riid`, E_POINTER for a null ppv. */
VANTRY_COM_API HRESULT ComGetClassObject(ComModule* module, REFCLSID clsid, REFIID riid,
                                         PVOID* ppv);

/* S_OK when the module has no live objects and no locks (it may be unloaded), else S_FALSE. */
VANTRY_COM_API HRESULT ComCanUnloadNow(const ComModule* module);

/* Counts an instance in or out; returns the new count. */
VANTRY_COM_API ULONG ComModuleAddObject(ComModule* module);
VANTRY_COM_API ULONG ComModuleReleaseObject(ComModule* module);

/* The type description `guid` of the module's own type library (read once per process from the
 * module file and kept): a new reference in *type_info. TYPE_E_CANTLOADLIBRARY when the module
 * has none, TYPE_E_ELEMENTNOTFOUND when it does not describe `guid`. An object implements its
 * IDispatch part by forwarding to DispGetIDsOfNames and DispInvoke with this. */
VANTRY_COM_API HRESULT ComModuleGetTypeInfo(const ComModule* module, REFGUID guid,
                                            ITypeInfo** type_info);

/* Sets the calling thread's error information to a new object holding these fields (null texts
 * are empty), as a member does before returning a failure status. Returns S_OK, or
 * E_OUTOFMEMORY when the object could not be made (the old information is then cleared). */
VANTRY_COM_API HRESULT ComSetErrorInfo(REFGUID iid, LPCOLESTR source, LPCOLESTR description,
                                       LPCOLESTR help_file, DWORD help_context);

VANTRY_COM_END_C

#endif /* VANTRY_COM_HOSTING_H */
