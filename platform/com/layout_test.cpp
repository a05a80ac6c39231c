// Layouts of the runtime's types as the platform documents them, as seen from C++ and from the C
// view (layout_c_test.c), so a client written from that documentation in either language works.
#include <gtest/gtest.h>

#include <cstddef>

#include "vantry/com.h"

// Compares sizes, offsets and interface slot positions with fixed numbers, once from C++ and once
// through CViewLayout, which is compiled as C. The two sides meet only by position, so the rows
// here and the array there must change together. Type widths are settled at compile time, and
// interface identifiers are compared in their text form.
extern "C" size_t CViewLayout(int which);

namespace {

// What the platform documents for 64-bit code, in the order of CViewLayout.
struct Expected {
  const char* name;
  // For the slot rows this is a literal, so the C view alone measures them, dividing a table's
  // size or a member's offset by the pointer size.
  size_t cpp_value;
  size_t documented;
};

TEST(ComLayout, CAndCppAgreeWithThePlatformLayout) {
  // Offsets follow from 8-byte pointers: DISPPARAMS holds two pointers, then two 4-byte counts, so
  // cNamedArgs lies at 16 + 4 = 20 and the size is 24.
  const Expected cases[] = {
      {"sizeof VARIANT", sizeof(VARIANT), 24},
      {"VARIANT value offset", offsetof(VARIANT, bstrVal), 8},
      {"sizeof DISPPARAMS", sizeof(DISPPARAMS), 24},
      {"DISPPARAMS cNamedArgs", offsetof(DISPPARAMS, cNamedArgs), 20},
      {"sizeof EXCEPINFO", sizeof(EXCEPINFO), 64},
      {"EXCEPINFO bstrSource", offsetof(EXCEPINFO, bstrSource), 8},
      {"EXCEPINFO scode", offsetof(EXCEPINFO, scode), 56},
      {"sizeof FUNCDESC", sizeof(FUNCDESC), 88},
      {"FUNCDESC oVft", offsetof(FUNCDESC, oVft), 40},
      {"sizeof TYPEATTR", sizeof(TYPEATTR), 96},
      {"TYPEATTR wTypeFlags", offsetof(TYPEATTR, wTypeFlags), 58},
      {"sizeof ELEMDESC", sizeof(ELEMDESC), 32},
      {"IDispatch slots", 7, 7},
      {"ITypeInfo slots", 22, 22},
      {"ITypeLib slots", 13, 13},
      {"IErrorInfo slots", 8, 8},
      {"IDispatch Invoke slot", 6, 6},
      {"ITypeInfo ReleaseVarDesc slot", 21, 21},
  };
  int index = 0;
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cpp_value, c.documented);
    // The index advances even after a mismatch, since EXPECT_EQ carries on; a row past the end of
    // the C array gets 0 and fails.
    EXPECT_EQ(CViewLayout(index++), c.documented);
  }
}

TEST(ComLayout, WidthsAreThePlatformWidths) {
  static_assert(sizeof(HRESULT) == 4 && static_cast<HRESULT>(-1) < 0);
  static_assert(sizeof(DISPID) == 4 && static_cast<DISPID>(-1) < 0);
  static_assert(sizeof(ULONG) == 4 && static_cast<ULONG>(-1) > 0);
  static_assert(sizeof(DWORD) == 4 && sizeof(LCID) == 4 && sizeof(UINT) == 4);
  static_assert(sizeof(LONG) == 4 && sizeof(SCODE) == 4);
  static_assert(sizeof(VARIANT_BOOL) == 2 && VARIANT_TRUE == -1 && VARIANT_FALSE == 0);
  static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data4) == 8);
  static_assert(sizeof(BSTR) == sizeof(void*) && sizeof(OLECHAR) == 2);
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_EQ(static_cast<uint32_t>(DISP_E_EXCEPTION), 0x80020009u);
}

TEST(ComLayout, WellKnownInterfaceIdentifiers) {
  struct Case {
    const IID& iid;
    const char16_t* text;
  };
  const Case cases[] = {
      {IID_IUnknown, u"{00000000-0000-0000-C000-000000000046}"},
      {IID_IDispatch, u"{00020400-0000-0000-C000-000000000046}"},
      {IID_IClassFactory, u"{00000001-0000-0000-C000-000000000046}"},
      {IID_IErrorInfo, u"{1CF2B120-547D-101B-8E65-08002B2BD119}"},
      {IID_ISupportErrorInfo, u"{DF0B3D60-548F-101B-8E65-08002B2BD119}"},
      {IID_ITypeInfo, u"{00020401-0000-0000-C000-000000000046}"},
      {IID_ITypeLib, u"{00020402-0000-0000-C000-000000000046}"},
  };
  for (const Case& c : cases) {
    OLECHAR text[40] = {};
    // 32 hex digits, 4 hyphens and 2 braces plus the terminating null make 39; any other result
    // ends the test before the text is compared.
    ASSERT_EQ(StringFromGUID2(c.iid, text, 40), 39);
    EXPECT_EQ(std::u16string(text), std::u16string(c.text));
  }
}

}  // namespace
