// Owned VARIANTs, errors from EXCEPINFO and shared texts for the shell tools.
#include "tools/common/com_client.h"

#include <cstdio>
#include <filesystem>
#include <new>

namespace vantry::tools {

// Only DISP_E_EXCEPTION means that `info` was filled in; with any other status it is neither read
// nor freed.
ComError ErrorFromExcepInfo(HRESULT status, EXCEPINFO& info) {
  if (status != DISP_E_EXCEPTION) return ComError(status, {}, {});
  // A server may put off filling in the fields until they are wanted, so this call has to come
  // before scode and the texts are read.
  if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
  // A zero scode gives no status of its own, and the error then keeps DISP_E_EXCEPTION.
  const HRESULT member_status = info.scode != 0 ? info.scode : status;
  const Bstr source = Bstr::Attach(info.bstrSource);
  const Bstr description = Bstr::Attach(info.bstrDescription);
  const Bstr help_file = Bstr::Attach(info.bstrHelpFile);  // not reported, but freed all the same
  // The strings belong to the three Bstr objects now. Clearing the struct keeps the caller from
  // freeing them a second time.
  info = {};
  return ComError(member_status, source.str(), description.str());
}

std::string ModuleFile() {
  // The answer "MODULE" is taken to mean that no installed file was found, and only then is the
  // build's own path tried.
  std::string installed = InstalledServer("Vantry.so");
  if (installed != "MODULE") return installed;
  std::error_code failed;
  // With an error_code, canonical reports a missing file through `failed` instead of throwing, so
  // a build folder that is gone leads to the bare name.
  const std::filesystem::path built = std::filesystem::canonical(VANTRY_BUILT_MODULE, failed);
  return failed ? "Vantry.so" : built.string();
}

std::string ErrorLine(const ComError& error) {
  std::string reason = error.description();
  if (reason.empty()) reason = StatusMeaning(error.status());
  if (reason.empty()) reason = "failed";
  // Room for "0x", eight hex digits and the closing NUL.
  char status[11];
  std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(error.status()));
  const std::string& source = error.source();
  // A source that names a file (a module, "component registry FILE") leads the line, unless the
  // reason names it already.
  if (source.find_first_of(" /\\") != std::string::npos) {
    if (reason.find(source) != std::string::npos) return reason + " [status " + status + "]";
    return source + ": " + reason + " [status " + status + "]";
  }
  // An empty source leaves the status alone in the brackets: "the result is not a text [status
  // 0x80020005]".
  return reason + " [" + (source.empty() ? "" : source + ", ") + "status " + status + "]";
}

// Working byte by byte is fine for UTF-8: the bytes of a multi-byte character are all 0x80 or
// above, so none is mistaken for a quote or a backslash. The text a"b becomes "a\"b".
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

bool IsUtf8(std::string_view text) {
  // The runtime's conversion replaces what is not UTF-8, or refuses it: a faithful round trip is
  // the test, so the tools accept exactly what the component would store.
  if (text.empty()) return true;
  // The comparison below reads `back` as a C string, which ends at its first NUL, so a text that
  // holds one is turned down here.
  if (text.find('\0') != std::string_view::npos) return false;
  BSTR wide = ComBstrFromUtf8(text.data(), text.size());
  if (wide == nullptr) return false;
  char* back = ComBstrToUtf8(wide);
  SysFreeString(wide);
  if (back == nullptr) throw std::bad_alloc();
  // Replaced bytes show up here: a stray 0xFF that became U+FFFD comes back as EF BF BD.
  const bool same = text == back;
  CoTaskMemFree(back);
  return same;
}

namespace {

// The bounds of dimension `dim` of `array` as [lower, upper].
std::pair<LONG, LONG> Bounds(SAFEARRAY* array, UINT dim) {
  // SafeArray dimensions count from 1. Both bounds are inclusive, so an empty dimension has its
  // upper bound one below the lower, and loops up to `upper` do not run.
  LONG lower = 0, upper = -1;
  ThrowIfFailed(SafeArrayGetLBound(array, dim, &lower));
  ThrowIfFailed(SafeArrayGetUBound(array, dim, &upper));
  return {lower, upper};
}

// The array in `value` when it has `dims` dimensions, null for VT_EMPTY.
SAFEARRAY* ArrayOf(const VARIANT& value, UINT dims) {
  if (value.vt == VT_EMPTY) return nullptr;
  // The type is tested first because parray has a meaning only in an array variant. An array of
  // plain BSTRs is refused too: the elements must be VARIANTs.
  if (value.vt != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(value.parray) != dims) {
    throw ComError(DISP_E_TYPEMISMATCH, {}, "the result is not the array expected");
  }
  // The array still belongs to `value`; callers read it and must not destroy it.
  return value.parray;
}

// SafeArrayGetElement hands out a copy, which `element` frees on return. `indexes` holds one entry
// per dimension, the first dimension first.
std::string TextAt(SAFEARRAY* array, LONG* indexes) {
  Variant element;
  ThrowIfFailed(SafeArrayGetElement(array, indexes, element.get()));
  return element.AsText();
}

}  // namespace

// The string or array moves over without a copy; `other` becomes VT_EMPTY, so its destructor does
// not free it again.
Variant::Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }

Variant Variant::Text(std::string_view text) {
  Variant v;
  v.value_.vt = VT_BSTR;
  // Detach gives up ownership, and the variant's destructor frees the string.
  v.value_.bstrVal = Bstr(text).Detach();
  return v;
}

Variant Variant::Bool(bool value) {
  Variant v;
  v.value_.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored directly.
  v.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The conversion goes into a second variant, so the value itself keeps its type.
std::string Variant::AsText() const {
  Variant text;
  const HRESULT status = VariantChangeType(text.get(), &value_, 0, VT_BSTR);
  if (FAILED(status)) throw ComError(status, {}, "the result is not a text");
  return ToUtf8(text.get()->bstrVal);
}

std::vector<std::string> Variant::AsTexts() const {
  std::vector<std::string> texts;
  SAFEARRAY* array = ArrayOf(value_, 1);
  if (array == nullptr) return texts;
  const auto [lower, upper] = Bounds(array, 1);
  for (LONG i = lower; i <= upper; ++i) texts.push_back(TextAt(array, &i));
  return texts;
}

std::vector<std::pair<std::string, std::string>> Variant::AsPairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  SAFEARRAY* array = ArrayOf(value_, 2);
  if (array == nullptr) return pairs;
  const auto [lower, upper] = Bounds(array, 1);
  const auto [first, last] = Bounds(array, 2);
  // Inclusive bounds of two columns differ by 1, whether they are 0 and 1 or 1 and 2; neither rows
  // nor columns are assumed to start at 0.
  if (last - first != 1) throw ComError(DISP_E_TYPEMISMATCH, {}, "the result has no 2 columns");
  for (LONG row = lower; row <= upper; ++row) {
    LONG key[] = {row, first};
    LONG value[] = {row, last};
    pairs.emplace_back(TextAt(array, key), TextAt(array, value));
  }
  return pairs;
}

}  // namespace vantry::tools
