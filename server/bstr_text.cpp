// BSTR and UTF-8 conversions at the component boundary.
#include "server/bstr_text.h"

#include <cstdint>
#include <new>
#include <string_view>

#include "platform/runtime/text.h"
#include "vantry/com_api.h"

namespace vantry::server {

// OLECHAR is char16_t in our runtime and wchar_t on Windows: 16-bit code units either way.
static_assert(sizeof(OLECHAR) == sizeof(char16_t));

std::string Utf8FromBstr(BSTR text) {
  return runtime::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
}

BSTR BstrFromUtf8(const std::string& text) {
  const std::u16string wide = runtime::Utf8ToUtf16(text);
  // A BSTR's prefix counts bytes in 32 bits.
  if (wide.size() > UINT32_MAX / sizeof(OLECHAR)) throw std::bad_alloc();
  BSTR result = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                                  static_cast<UINT>(wide.size()));
  if (result == nullptr) throw std::bad_alloc();
  return result;
}

}  // namespace vantry::server
