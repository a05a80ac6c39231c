#include "tools/common/com_client.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace vantry::tools {

std::string StatusText(HRESULT status) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(status));
  return buffer;
}

std::string ComFailure::Line() const {
  std::string line = StatusText(status);
  if (!source.empty()) line += " " + source + ":";
  if (!description.empty()) line += " " + description;
  return line;
}

std::string Utf8(BSTR text) {
  char* utf8 = ComBstrToUtf8(text);
  if (utf8 == nullptr) throw std::bad_alloc();
  std::string result(utf8);
  CoTaskMemFree(utf8);
  return result;
}

std::u16string Utf16(std::string_view text) {
  BSTR bstr = ComBstrFromUtf8(text.data(), text.size());
  if (bstr == nullptr && !text.empty()) throw std::bad_alloc();
  std::u16string result(bstr == nullptr ? u"" : bstr, SysStringLen(bstr));
  SysFreeString(bstr);
  return result;
}

std::string RegistryPath() {
  char* path = nullptr;
  if (FAILED(ComRegGetPath(&path))) return "the component registry";
  std::string result(path);
  CoTaskMemFree(path);
  return result;
}

std::string QuotedText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

ComFailure FailureFromErrorInfo(HRESULT status) {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return ComFailure(status, {}, {});
  BSTR source = nullptr;
  BSTR description = nullptr;
  info->GetSource(&source);
  info->GetDescription(&description);
  ComFailure failure(status, Utf8(source), Utf8(description));
  SysFreeString(source);
  SysFreeString(description);
  return failure;
}

ComFailure FailureFromExcepInfo(HRESULT status, EXCEPINFO& info) {
  if (status != DISP_E_EXCEPTION) return ComFailure(status, {}, {});
  if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
  const HRESULT member_status = info.scode != 0 ? info.scode : status;
  ComFailure failure(member_status, Utf8(info.bstrSource), Utf8(info.bstrDescription));
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = {};
  return failure;
}

Variant::Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }

Variant Variant::Text(std::string_view text) {
  Variant v;
  v.value_.vt = VT_BSTR;
  v.value_.bstrVal = ComBstrFromUtf8(text.data(), text.size());
  if (v.value_.bstrVal == nullptr && !text.empty()) throw std::bad_alloc();
  return v;
}

Variant Variant::Bool(bool value) {
  Variant v;
  v.value_.vt = VT_BOOL;
  v.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

std::string Variant::AsText() const {
  Variant text;
  const HRESULT status = VariantChangeType(text.get(), &value_, 0, VT_BSTR);
  if (FAILED(status)) throw ComFailure(status, {}, "the result is not a text");
  return Utf8(text.get()->bstrVal);
}

}  // namespace vantry::tools
