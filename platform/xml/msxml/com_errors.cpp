// Raised errors from COM statuses and their error information; the texts of the references in
// com_ref.h.
#include "platform/xml/msxml/com_errors.h"

#include <oleauto.h>

#include <cstdio>
#include <new>
#include <string>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/text.h"
#include "platform/xml/document_errors.h"
#include "platform/xml/msxml/com_ref.h"

namespace vantry::xml::msxml {

Bstr::Bstr(std::string_view text) {
  const std::u16string wide = runtime::Utf8ToUtf16(text);
  // The length is passed explicitly, so a NUL inside the text is kept, and an empty text still
  // gets an allocated BSTR; a null result therefore means only that memory ran out.
  text_ = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                              static_cast<UINT>(wide.size()));
  if (text_ == nullptr) throw std::bad_alloc();
}

std::string Bstr::Utf8() const {
  return runtime::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text_), ::SysStringLen(text_)));
}

void Check(HRESULT status, std::string_view what) {
  if (SUCCEEDED(status)) return;
  if (status == E_OUTOFMEMORY) throw std::bad_alloc();
  std::string source(kErrorSource);
  char number[16];
  // Eight hex digits with the prefix, so E_FAIL gives 0x80004005: 10 characters and the terminator
  // fit in 16.
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(status));
  std::string description =
      "The XML document object failed to " + std::string(what) + " (" + number + ")";
  ComRef<IErrorInfo> info;
  // GetErrorInfo answers S_FALSE, also a success status, when there is nothing to report, hence
  // the comparison with S_OK. It also clears the thread's error object, so the information can be
  // fetched only once.
  if (::GetErrorInfo(0, info.Out()) == S_OK && info) {
    Bstr text;
    if (SUCCEEDED(info->GetSource(text.Out())) && ::SysStringLen(text.get()) != 0) {
      source = text.Utf8();
    }
    // Source and description are replaced independently: if one is missing or empty, its default
    // stays. Out() frees the source text before the slot is reused.
    if (SUCCEEDED(info->GetDescription(text.Out())) && ::SysStringLen(text.get()) != 0) {
      description = text.Utf8();
    }
  }
  throw runtime::RaisedError(static_cast<std::int32_t>(status), std::move(source),
                             std::move(description));
}

}  // namespace vantry::xml::msxml
