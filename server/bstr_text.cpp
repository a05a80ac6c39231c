// BSTR and UTF-8 conversions at the component boundary.
#include "server/bstr_text.h"

#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/runtime/text.h"
#include "vantry/com_api.h"

namespace vantry::server {
namespace {

// OLECHAR is char16_t in our runtime and wchar_t on Windows: 16-bit code units either way.
static_assert(sizeof(OLECHAR) == sizeof(char16_t));

std::u16string_view Units(BSTR text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

}  // namespace

std::optional<std::string> Utf8FromBstr(BSTR text) {
  const std::u16string_view wide = Units(text);
  // A byte beyond the last whole unit is half a character: no text, and never dropped unsaid.
  if (SysStringByteLen(text) % sizeof(OLECHAR) != 0) return std::nullopt;
  // Names and values are mostly ASCII: one allocation (none for short text), copied and checked
  // in one pass, nothing decoded.
  std::optional<std::string> narrow(std::in_place, wide.size(), '\0');
  if (runtime::CopyIfAscii(wide, narrow->data())) return narrow;
  if (runtime::FindIllFormedUtf16(wide) != std::u16string_view::npos) return std::nullopt;
  return runtime::Utf16ToUtf8(wide);
}

bool IsSoundText(BSTR text) noexcept {
  const std::u16string_view wide = Units(text);
  if (SysStringByteLen(text) % sizeof(OLECHAR) != 0) return false;
  return runtime::AsciiLength(wide) == wide.size() ||
         runtime::FindIllFormedUtf16(wide) == std::u16string_view::npos;
}

BSTR CopyBstr(BSTR text) {
  BSTR copy = SysAllocStringLen(text, SysStringLen(text));
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

std::string ArgumentText(BSTR text, std::string_view member, std::string_view argument) {
  std::optional<std::string> narrow = Utf8FromBstr(text);
  if (narrow) return *std::move(narrow);
  const std::string fault =
      runtime::CountedUtf16Fault(Units(text), SysStringByteLen(text)).value_or("");
  throw runtime::RaisedError(
      runtime::kInvalidProcedureCall, std::string(member),
      std::string(runtime::StandardErrorText(runtime::kInvalidProcedureCall)) + ": " +
          std::string(argument) + " is not valid UTF-16 (" + fault + ")");
}

BSTR BstrFromUtf8(const std::string& text) {
  // A BSTR's prefix counts bytes in 32 bits.
  if (text.size() > UINT32_MAX / sizeof(OLECHAR)) throw std::bad_alloc();
  {
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (result == nullptr) throw std::bad_alloc();
    if (runtime::CopyIfAscii(text, reinterpret_cast<char16_t*>(result))) return result;
    SysFreeString(result);  // not ASCII, which is rare: converted below
  }
  if (runtime::FindIllFormedUtf8(text) != std::string_view::npos) {
    runtime::RaiseStandardError(runtime::kInvalidProcedureCall);
  }
  const std::u16string wide = runtime::Utf8ToUtf16(text);
  BSTR result = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                                  static_cast<UINT>(wide.size()));
  if (result == nullptr) throw std::bad_alloc();
  return result;
}

}  // namespace vantry::server
