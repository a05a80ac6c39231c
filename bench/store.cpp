// The registry of benchmarked stores.
#include "bench/store.h"

#include <algorithm>

namespace vantry::bench {
namespace {

// The vector is a function-local static, so it is built at the first call and exists even when
// another file's registration runs earlier in start-up.
std::vector<StoreKind>& Registry() {
  static std::vector<StoreKind> stores;
  return stores;
}

}  // namespace

const std::vector<StoreKind>& Stores() { return Registry(); }

StoreRegistration::StoreRegistration(StoreKind kind) {
  auto& stores = Registry();
  stores.push_back(std::move(kind));
  std::sort(stores.begin(), stores.end(),
            [](const StoreKind& a, const StoreKind& b) { return a.name < b.name; });
}

}  // namespace vantry::bench
