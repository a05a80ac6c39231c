// IUnknown for the runtime's own objects: QueryInterface over the interfaces an object
// implements, and an atomic reference count that deletes the object at 0. Part of platform/com
// (internal); objects built on it may be shared between threads.
#pragma once

#include <tuple>

#include "platform/com/guid_text.h"
#include "platform/com/ref_count.h"
#include "vantry/com_interfaces.h"
#include "vantry/com_typelib.h"

namespace vantry::com {

// The identifier of each interface the runtime implements.
template <class Interface>
const IID& IidOf();
template <>
inline const IID& IidOf<IClassFactory>() {
  return IID_IClassFactory;
}
template <>
inline const IID& IidOf<IErrorInfo>() {
  return IID_IErrorInfo;
}
template <>
inline const IID& IidOf<ICreateErrorInfo>() {
  return IID_ICreateErrorInfo;
}
template <>
inline const IID& IidOf<ITypeInfo>() {
  return IID_ITypeInfo;
}
template <>
inline const IID& IidOf<ITypeLib>() {
  return IID_ITypeLib;
}

// `Derived` implements `Interfaces`; IUnknown is answered by the first of them. `Derived` is
// created with new and holds one reference then.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (SameGuid(riid, IID_IUnknown)) {
      *ppv = static_cast<First*>(this);
    } else {
      (void)((SameGuid(riid, IidOf<Interfaces>()) && (*ppv = static_cast<Interfaces*>(this))) ||
             ...);
    }
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    const ULONG left = refs_.Release();
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ~ComObject() = default;

 private:
  RefCount refs_;
};

}  // namespace vantry::com
