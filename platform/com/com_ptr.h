// Owning handles for the runtime's own code: an interface reference released on scope exit, and a
// type description given back to the object that handed it out. Part of platform/com (internal);
// single-owner values.
#pragma once

#include <memory>

#include "vantry/com_typelib.h"

namespace vantry::com {

template <class T>
struct ReleaseDeleter {
  void operator()(T* p) const { p->Release(); }
};

// Owns one reference.
template <class T>
using Ref = std::unique_ptr<T, ReleaseDeleter<T>>;

// A description (TYPEATTR, FUNCDESC, TLIBATTR) and the object whose Release* frees it.
template <class Owner, class Desc, void (Owner::*Release)(Desc*)>
class Held {
 public:
  Held() = default;
  Held(Owner* owner, Desc* desc) : owner_(owner), desc_(desc) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : owner_(other.owner_), desc_(other.desc_) { other.desc_ = nullptr; }
  ~Held() {
    if (desc_ != nullptr) (owner_->*Release)(desc_);
  }
  Desc* operator->() const { return desc_; }
  Desc* get() const { return desc_; }

 private:
  Owner* owner_ = nullptr;
  Desc* desc_ = nullptr;
};
using HeldLibAttr = Held<ITypeLib, TLIBATTR, &ITypeLib::ReleaseTLibAttr>;
using HeldTypeAttr = Held<ITypeInfo, TYPEATTR, &ITypeInfo::ReleaseTypeAttr>;
using HeldFuncDesc = Held<ITypeInfo, FUNCDESC, &ITypeInfo::ReleaseFuncDesc>;

}  // namespace vantry::com
