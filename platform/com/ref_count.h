// The reference count of the runtime's own objects. Part of platform/com (internal); atomic, so an
// object may be shared between threads.
#pragma once

#include <atomic>

#include "vantry/com_types.h"

namespace vantry::com {

class RefCount {
 public:
  ULONG Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count after the release; the owner frees itself at 0.
  ULONG Release() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace vantry::com
