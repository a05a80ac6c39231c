// Safe arrays are filled through their data while locked: each element is a fresh VT_BSTR the
// array owns, so destroying the array on a failure frees everything made so far.
#include "server/setting_arrays.h"

#include <new>

#include "server/bstr_text.h"
#include "vantry/com_api.h"

namespace vantry::server {
namespace {

// `array` (may be null: out of memory) in `result`, filled by `fill` with its elements.
template <class Fill>
void Publish(SAFEARRAY* array, VARIANT* result, Fill&& fill) {
  if (array == nullptr) throw std::bad_alloc();
  VARIANT* data = nullptr;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
  try {
    fill(data);
  } catch (...) {
    SafeArrayUnaccessData(array);
    SafeArrayDestroy(array);
    throw;
  }
  SafeArrayUnaccessData(array);
  result->vt = VT_ARRAY | VT_VARIANT;
  result->parray = array;
}

void PutText(VARIANT& element, const std::string& text) {
  element.bstrVal = BstrFromUtf8(text);
  element.vt = VT_BSTR;
}

}  // namespace

void NamesToVariant(const std::vector<std::string>& names, VARIANT* result) {
  Publish(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(names.size())), result,
          [&](VARIANT* data) {
            for (size_t i = 0; i < names.size(); ++i) PutText(data[i], names[i]);
          });
}

void PairsToVariant(const std::vector<std::pair<std::string, std::string>>& pairs,
                    VARIANT* result) {
  const ULONG rows = static_cast<ULONG>(pairs.size());
  SAFEARRAYBOUND bounds[] = {{rows, 0}, {2, 0}};
  // The first index varies fastest: all keys, then all values.
  Publish(SafeArrayCreate(VT_VARIANT, 2, bounds), result, [&](VARIANT* data) {
    for (ULONG row = 0; row < rows; ++row) {
      PutText(data[row], pairs[row].first);
      PutText(data[rows + row], pairs[row].second);
    }
  });
}

}  // namespace vantry::server
