// Why each exception maps as it does is in boundary.h; this file only has to stay noexcept, so
// even the conversion of the error's texts is guarded.
#include "server/boundary.h"

#include <exception>
#include <new>
#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/text.h"
#include "vantry/com_api.h"
#include "vantry/com_hosting.h"

namespace vantry::server {

HRESULT StatusOfErrorNumber(std::int32_t number) noexcept {
  if (number < 0) return number;
  // Numbers beyond 16 bits would spill into the facility: keep the code part only.
  return MAKE_HRESULT(1, FACILITY_CONTROL, static_cast<std::uint32_t>(number) & 0xFFFFu);
}

void ClearErrorInfo() noexcept { SetErrorInfo(0, nullptr); }

HRESULT StatusOfCurrentException(const IID& iid) noexcept {
  try {
    throw;
  } catch (const runtime::RaisedError& error) {
    try {
      const std::u16string source = runtime::Utf8ToUtf16(error.Source);
      const std::u16string description = runtime::Utf8ToUtf16(error.Description);
      const std::u16string help_file = runtime::Utf8ToUtf16(error.HelpFile);
      // OLECHAR is char16_t in our runtime and wchar_t on Windows, both 16-bit code units.
      const auto ole = [](const std::u16string& text) {
        return reinterpret_cast<LPCOLESTR>(text.c_str());
      };
      ComSetErrorInfo(iid, ole(source), ole(description), ole(help_file),
                      static_cast<DWORD>(error.HelpContext));
    } catch (...) {
      // Out of memory for the texts: the status still tells the client what failed.
      ClearErrorInfo();
    }
    return StatusOfErrorNumber(error.Number);
  } catch (const std::bad_alloc&) {
    ClearErrorInfo();
    return E_OUTOFMEMORY;
  } catch (...) {
    ClearErrorInfo();
    return E_UNEXPECTED;
  }
}

}  // namespace vantry::server
