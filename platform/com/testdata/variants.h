// VARIANT values for the runtime's tests, made in one line each. Test code of platform/com; the
// caller clears what it makes (texts are allocated).
#pragma once

#include <string>

#include "vantry/com_api.h"

namespace vantry::com::testing {

VARIANT I4(LONG value);
VARIANT R8(double value);
VARIANT Bool(bool value);
VARIANT Text(const char16_t* text);
// The "missing argument" marker: VT_ERROR holding DISP_E_PARAMNOTFOUND.
VARIANT Missing();

// The text of a VT_BSTR value (null is empty).
std::u16string TextOf(const VARIANT& v);

}  // namespace vantry::com::testing
