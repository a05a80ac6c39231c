// The runtime's exported identifiers: the well-known interface identifiers with the platform's
// values, and the text conversions. Part of platform/com; constant data and pure functions.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/guid_text.h"
#include "vantry/com_api.h"
#include "vantry/com_interfaces.h"
#include "vantry/com_typelib.h"

namespace vantry::com {

namespace {

// The identifier in `text` (UTF-16, braced form) or nullopt; characters outside ASCII never
// belong to it.
std::optional<GUID> ParseWide(LPCOLESTR text) {
  if (text == nullptr) return std::nullopt;
  std::string narrow;
  for (; *text != 0 && narrow.size() <= 38; ++text) {
    if (*text > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(*text));
  }
  return ParseGuid(narrow);
}

}  // namespace

}  // namespace vantry::com

namespace {

constexpr GUID StandardIid(std::uint32_t data1) {
  return {data1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

}  // namespace

extern "C" {
const IID IID_IUnknown = StandardIid(0x00000000);
const IID IID_IClassFactory = StandardIid(0x00000001);
const IID IID_IDispatch = StandardIid(0x00020400);
const IID IID_ITypeInfo = StandardIid(0x00020401);
const IID IID_ITypeLib = StandardIid(0x00020402);
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

extern "C" {

int StringFromGUID2(REFGUID guid, LPOLESTR text, int max) {
  if (text == nullptr || max < 39) return 0;
  const std::string narrow = vantry::com::GuidToString(guid);
  for (size_t i = 0; i < narrow.size(); ++i) text[i] = static_cast<OLECHAR>(narrow[i]);
  text[narrow.size()] = 0;
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  const std::optional<GUID> parsed = vantry::com::ParseWide(text);
  if (!parsed) return CO_E_CLASSSTRING;
  *clsid = *parsed;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (iid == nullptr) return E_INVALIDARG;
  const std::optional<GUID> parsed = vantry::com::ParseWide(text);
  if (!parsed) return E_INVALIDARG;
  *iid = *parsed;
  return S_OK;
}

BOOL IsEqualGUID(REFGUID a, REFGUID b) { return vantry::com::SameGuid(a, b) ? TRUE : FALSE; }

}  // extern "C"
