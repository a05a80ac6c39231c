// The four exported entry points, each forwarding to the component runtime's hosting helper with
// this module's description. Visibility is hidden by default and vantry.version lists these four
// alone, so nothing else of the store or its platform layers is exported (on Windows the module's
// .def file does the same, windows/Vantry.def).
#include "server/boundary.h"
#include "server/server_module.h"
#include "server/vantry_object.h"
#include "vantry/vantry.h"

namespace vantry::server {
namespace {

const ComClassInfo kClasses[] = {
    {&CLSID_cVantry, "cVantry", VANTRY_PROG_ID, "Apartment", &VantryObject::Create}};

ComModule g_module = {kClasses, 1, TRUE, 0, 0};

}  // namespace

ComModule& ServerModule() { return g_module; }

}  // namespace vantry::server

using vantry::server::Guarded;
using vantry::server::ServerModule;

#define VANTRY_EXPORT extern "C" VANTRY_COM_API

// Registers the type library, the interface, the class (in-process server, Apartment) and the
// programmatic identifier Vantry.cVantry for this module's file, replacing any registration of
// the other deliverable.
VANTRY_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  return Guarded(IID_NULL, [] { return ComRegisterServer(&ServerModule()); });
}

// Removes what DllRegisterServer wrote for this module's file; another file's registration of
// the same class and library stays.
VANTRY_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return Guarded(IID_NULL, [] { return ComUnregisterServer(&ServerModule()); });
}

// The class factory of cVantry; CLASS_E_CLASSNOTAVAILABLE for any other class.
VANTRY_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, PVOID* ppv) {
  return Guarded(IID_NULL, [&] { return ComGetClassObject(&ServerModule(), clsid, riid, ppv); });
}

// S_OK when no instance, factory or factory lock lives, else S_FALSE.
VANTRY_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return Guarded(IID_NULL, [] { return ComCanUnloadNow(&ServerModule()); });
}
