// VARIANT lifetime and the conversion table of VariantChangeType.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/testdata/variants.h"
#include "vantry/com_api.h"

namespace {

using namespace vantry::com::testing;

// Each row converts with its own flags to VT_BSTR. A boolean becomes its number, so true gives
// "-1" (VARIANT_TRUE is -1), unless VARIANT_ALPHABOOL asks for the word.
TEST(VariantChangeType, ToText) {
  struct Case {
    const char* name;
    VARIANT from;
    USHORT flags;
    std::u16string expected;
  };
  Case cases[] = {
      {"integer", I4(-42), 0, u"-42"},
      {"real", R8(0.1), 0, u"0.1"},
      {"large real", R8(1e20), 0, u"1E+20"},
      {"true", Bool(true), 0, u"-1"},
      {"false", Bool(false), 0, u"0"},
      {"true as word", Bool(true), VARIANT_ALPHABOOL, u"True"},
      {"text", Text(u"x"), 0, u"x"},
  };
  // The rows are taken by non-const reference because VariantClear at the end of the body changes
  // `from`; the text rows own a BSTR that has to be freed there.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT to;
    VariantInit(&to);
    ASSERT_EQ(VariantChangeType(&to, &c.from, c.flags, VT_BSTR), S_OK);
    EXPECT_EQ(to.vt, VT_BSTR);
    EXPECT_EQ(TextOf(to), c.expected);
    VariantClear(&to);
    VariantClear(&c.from);
  }
  VARIANT empty;
  VariantInit(&empty);
  // Source and target are the same VARIANT here, so this also covers an in-place conversion from
  // VT_EMPTY. The result is a BSTR of length 0 that the test still has to clear.
  ASSERT_EQ(VariantChangeType(&empty, &empty, 0, VT_BSTR), S_OK);
  EXPECT_EQ(SysStringLen(empty.bstrVal), 0u) << "empty becomes the empty text";
  VariantClear(&empty);
}

// Text converts when, with surrounding spaces and case ignored, it is the word true or false, or
// when it is a number. Any nonzero number is true: 0.5 and -0.25 must not be rounded to 0 first.
TEST(VariantChangeType, ToBoolean) {
  struct Case {
    const char* name;
    VARIANT from;
    HRESULT status;
    VARIANT_BOOL expected;
  };
  Case cases[] = {
      {"True", Text(u"True"), S_OK, VARIANT_TRUE},
      {"false any case", Text(u" fAlSe "), S_OK, VARIANT_FALSE},
      {"numeric text", Text(u"-1"), S_OK, VARIANT_TRUE},
      {"zero text", Text(u"0"), S_OK, VARIANT_FALSE},
      {"real text", Text(u"0.5"), S_OK, VARIANT_TRUE},
      {"word", Text(u"yes"), DISP_E_TYPEMISMATCH, 0},
      {"empty text", Text(u""), DISP_E_TYPEMISMATCH, 0},
      {"integer", I4(7), S_OK, VARIANT_TRUE},
      {"zero", I4(0), S_OK, VARIANT_FALSE},
      {"real", R8(-0.25), S_OK, VARIANT_TRUE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target starts as a recognisable VT_I4, so a failing row can show that its type was not
    // touched. Neither VT_I4 nor VT_BOOL owns memory, hence no VariantClear for it.
    VARIANT to = I4(99);
    EXPECT_EQ(VariantChangeType(&to, &c.from, 0, VT_BOOL), c.status);
    if (c.status == S_OK) {
      EXPECT_EQ(to.vt, VT_BOOL);
      EXPECT_EQ(to.boolVal, c.expected);
    } else {
      EXPECT_EQ(to.vt, VT_I4) << "a failed conversion leaves the target as it was";
    }
    VariantClear(&c.from);
  }
}

// Halves round to the even neighbour, so 2.5 gives 2 and -3.5 gives -4. Values outside the
// target's range report overflow (40000 is above the short maximum of 32767), while text that is
// not wholly a number is a type mismatch. `expected` is read only for rows with S_OK.
TEST(VariantChangeType, ToNumbers) {
  struct Case {
    const char* name;
    VARIANT from;
    VARTYPE vt;
    HRESULT status;
    double expected;
  };
  Case cases[] = {
      {"text to long", Text(u" 123 "), VT_I4, S_OK, 123},
      {"real text to long rounds half to even", Text(u"2.5"), VT_I4, S_OK, 2},
      {"real to short", R8(-3.5), VT_I2, S_OK, -4},
      {"true to long", Bool(true), VT_I4, S_OK, -1},
      {"long overflows short", I4(40000), VT_I2, DISP_E_OVERFLOW, 0},
      {"negative to byte", I4(-1), VT_UI1, DISP_E_OVERFLOW, 0},
      {"text to double", Text(u"1.5e3"), VT_R8, S_OK, 1500},
      {"junk", Text(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"infinity word", Text(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, 0},
      // 2^63 and 2^64 are the first reals past the 64-bit ranges.
      {"2^63 overflows long long", R8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, 0},
      {"2^63 text overflows long long", Text(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, 0},
      {"2^64 overflows unsigned long long", R8(18446744073709551616.0), VT_UI8, DISP_E_OVERFLOW, 0},
      {"-2^63 fits long long", R8(-9223372036854775808.0), VT_I8, S_OK, -9223372036854775808.0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT to;
    VariantInit(&to);
    VARIANT as_double;
    VariantInit(&as_double);
    EXPECT_EQ(VariantChangeType(&to, &c.from, 0, c.vt), c.status);
    if (c.status == S_OK) {
      EXPECT_EQ(to.vt, c.vt);
      // Converting the result once more to VT_R8 lets one `double` column check every target type,
      // instead of reading a different union member for each.
      ASSERT_EQ(VariantChangeType(&as_double, &to, 0, VT_R8), S_OK);
      EXPECT_EQ(as_double.dblVal, c.expected);
    }
    VariantClear(&to);
    VariantClear(&c.from);
  }
}

// The text is 2^64 - 1, which a double cannot hold: it would round up to 2^64 and overflow.
// Success with the exact digits therefore shows that the number does not pass through a real.
TEST(VariantChangeType, TextsBeyondLongLongStayExactAsUnsigned) {
  VARIANT largest = Text(u"18446744073709551615");
  VARIANT to;
  VariantInit(&to);
  ASSERT_EQ(VariantChangeType(&to, &largest, 0, VT_UI8), S_OK);
  EXPECT_EQ(to.ullVal, 18446744073709551615ull);
  ASSERT_EQ(VariantChangeType(&to, &to, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(to), u"18446744073709551615") << "and back to the same text";
  VariantClear(&to);
  // The same text is beyond the signed maximum of 9223372036854775807, so only the unsigned target
  // can take it.
  EXPECT_EQ(VariantChangeType(&to, &largest, 0, VT_I8), DISP_E_OVERFLOW);
  VariantClear(&largest);
}

TEST(VariantChangeType, NullErrorAndByReference) {
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  VARIANT to;
  VariantInit(&to);
  // Neither VT_NULL nor VT_ERROR has a text or number form here. Both failures leave `to` without
  // anything to free, so it is reused below.
  EXPECT_EQ(VariantChangeType(&to, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  VARIANT error;
  VariantInit(&error);
  error.vt = VT_ERROR;
  error.scode = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(VariantChangeType(&to, &error, 0, VT_I4), DISP_E_TYPEMISMATCH);

  LONG value = 5;
  VARIANT ref;
  VariantInit(&ref);
  // A by-reference VARIANT only points at `value`, which must outlive it. The conversion reads
  // through `plVal`, and `ref` owns nothing to clear.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &value;
  ASSERT_EQ(VariantChangeType(&to, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(to), u"5");
  VariantClear(&to);

  // Converting in place frees the old text.
  VARIANT in_place = Text(u"17");
  ASSERT_EQ(VariantChangeType(&in_place, &in_place, 0, VT_I4), S_OK);
  EXPECT_EQ(in_place.vt, VT_I4);
  EXPECT_EQ(in_place.lVal, 17);
}

TEST(Variant, CopyDuplicatesTextsAndClearFreesThem) {
  VARIANT original = Text(u"copied");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
  // Different pointers prove that the copy has its own BSTR; clearing `original` must then leave
  // the copied text readable.
  EXPECT_NE(copy.bstrVal, original.bstrVal);
  EXPECT_EQ(TextOf(copy), u"copied");
  EXPECT_EQ(VariantClear(&original), S_OK);
  EXPECT_EQ(original.vt, VT_EMPTY);
  EXPECT_EQ(TextOf(copy), u"copied");
  VariantClear(&copy);

  // A text of an odd number of bytes keeps its last byte.
  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_BSTR;
  bytes.bstrVal = SysAllocStringByteLen("abc", 3);
  // Three bytes are one and a half UTF-16 units, so a copy sized by SysStringLen would keep only 2
  // bytes. The length has to be carried over in bytes.
  ASSERT_EQ(VariantCopy(&copy, &bytes), S_OK);
  EXPECT_EQ(SysStringByteLen(copy.bstrVal), 3u);
  EXPECT_EQ(std::memcmp(copy.bstrVal, "abc", 3), 0);
  VariantClear(&copy);
  VariantClear(&bytes);

  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = 0x0FFF;
  // A type number that VariantClear does not know is reported as an error instead of being treated
  // as an empty value.
  EXPECT_EQ(VariantClear(&unknown), DISP_E_BADVARTYPE);
}

}  // namespace
