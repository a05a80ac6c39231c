// VARIANT values for the runtime's tests. Test code of platform/com.
#include "platform/com/testdata/variants.h"

namespace vantry::com::testing {

namespace {

// Builds VARIANTs in two steps: this helper initialises one and sets its type tag, then each maker
// fills the union member that matches the tag.
VARIANT OfType(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

}  // namespace

VARIANT I4(LONG value) {
  VARIANT v = OfType(VT_I4);
  v.lVal = value;
  return v;
}

VARIANT R8(double value) {
  VARIANT v = OfType(VT_R8);
  v.dblVal = value;
  return v;
}

VARIANT Bool(bool value) {
  VARIANT v = OfType(VT_BOOL);
  // VARIANT_TRUE is -1, so a C++ true (1) must not be stored directly.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT Text(const char16_t* text) {
  VARIANT v = OfType(VT_BSTR);
  v.bstrVal = SysAllocString(text);
  return v;
}

VARIANT Missing() {
  VARIANT v = OfType(VT_ERROR);
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// Reads `bstrVal` without looking at the tag, so `v` must be a VT_BSTR.
std::u16string TextOf(const VARIANT& v) {
  return v.bstrVal == nullptr ? u"" : std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

}  // namespace vantry::com::testing
