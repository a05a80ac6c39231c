// An owning VARIANT for the runtime's own code: cleared on destruction. Part of platform/com
// (internal); single-owner, not thread-safe.
#pragma once

#include "vantry/com_api.h"

namespace vantry::com {

class UniqueVariant {
 public:
  UniqueVariant() { VariantInit(&value_); }
  UniqueVariant(const UniqueVariant&) = delete;
  // Takes the other's value and leaves it empty.
  UniqueVariant(UniqueVariant&& other) noexcept : value_(other.value_) {
    VariantInit(&other.value_);
  }
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  ~UniqueVariant() { VariantClear(&value_); }

  VARIANT* get() { return &value_; }
  const VARIANT* get() const { return &value_; }
  VARIANT* operator->() { return &value_; }

 private:
  VARIANT value_;
};

}  // namespace vantry::com
