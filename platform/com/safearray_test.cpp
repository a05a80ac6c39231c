// Safe arrays: layout, bounds, element copies and their ownership, and arrays inside VARIANTs.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/testdata/variants.h"
#include "vantry/com_api.h"

namespace {

using namespace vantry::com::testing;

// Checks the SAFEARRAY calls against fixed expectations in three independent tests, where each
// array is released through SafeArrayDestroy or through the VARIANT that owns it. The first
// follows one two-dimensional VARIANT array through its shape, storage order, locking and index
// checks. The second tracks who owns texts and whole arrays as they are copied and converted, and
// the third covers refused creations and an array without elements.
TEST(SafeArray, TwoDimensionsKeepThePlatformLayout) {
  SAFEARRAYBOUND bounds[] = {{3, 0}, {2, 1}};  // rows 0..2, columns 1..2
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(array), sizeof(VARIANT));
  EXPECT_EQ(array->fFeatures, FADF_HAVEVARTYPE | FADF_VARIANT);
  // Stored last dimension first.
  EXPECT_EQ(array->rgsabound[0].cElements, 2u);
  EXPECT_EQ(array->rgsabound[1].cElements, 3u);
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);

  const struct {
    UINT dim;
    HRESULT status;
    LONG lower, upper;
  } dims[] = {
      {1, S_OK, 0, 2}, {2, S_OK, 1, 2}, {0, DISP_E_BADINDEX, 0, 0}, {3, DISP_E_BADINDEX, 0, 0}};
  for (const auto& d : dims) {
    SCOPED_TRACE(d.dim);
    // The outputs are compared only on success, so a refused dimension is judged by its status
    // alone.
    LONG lower = -9, upper = -9;
    EXPECT_EQ(SafeArrayGetLBound(array, d.dim, &lower), d.status);
    EXPECT_EQ(SafeArrayGetUBound(array, d.dim, &upper), d.status);
    if (d.status == S_OK) {
      EXPECT_EQ(lower, d.lower);
      EXPECT_EQ(upper, d.upper);
    }
  }

  // Element (row, column) lies at row + 3 * (column - 1): the first index varies fastest.
  LONG at[] = {2, 2};
  VARIANT value = Text(u"last");
  // The array takes its own copy, so `value` can be cleared at once. Position {2, 2} becomes 2 + 3
  // * (2 - 1) = 5, the slot read through `data` below.
  ASSERT_EQ(SafeArrayPutElement(array, at, &value), S_OK);
  VariantClear(&value);
  VARIANT* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[5].vt, VT_BSTR);
  EXPECT_EQ(TextOf(data[5]), u"last");
  EXPECT_EQ(data[0].vt, VT_EMPTY);
  // SafeArrayAccessData still holds a lock, so the array refuses to go and stays usable. The first
  // unaccess drops that lock; a second one has nothing left to release.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);

  const struct {
    LONG row, column;
    HRESULT status;
  } indexes[] = {{0, 1, S_OK},
                 {2, 2, S_OK},
                 {3, 1, DISP_E_BADINDEX},
                 {0, 0, DISP_E_BADINDEX},
                 {-1, 1, DISP_E_BADINDEX},
                 {0, 3, DISP_E_BADINDEX}};
  for (const auto& i : indexes) {
    SCOPED_TRACE(std::to_string(i.row) + "," + std::to_string(i.column));
    LONG index[] = {i.row, i.column};
    // Uninitialised going in, so it may be cleared only after a successful read has filled it.
    VARIANT got;
    EXPECT_EQ(SafeArrayGetElement(array, index, &got), i.status);
    if (i.status == S_OK) VariantClear(&got);
  }
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, ElementsAreCopiedInAndOut) {
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 1, 2);
  ASSERT_NE(texts, nullptr);
  LONG first = 1;
  BSTR in = SysAllocString(u"one");
  ASSERT_EQ(SafeArrayPutElement(texts, &first, in), S_OK);  // a text is passed as itself
  SysFreeString(in);
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(texts, &first, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"one");
  SysFreeString(out);
  LONG second = 2;
  ASSERT_EQ(SafeArrayGetElement(texts, &second, &out), S_OK);
  EXPECT_EQ(out, nullptr);  // a new array's texts are null

  // A variant holding the array copies it deeply and frees it once.
  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_BSTR;
  // The variant takes over the array without copying it. From here clearing `holder` is what frees
  // `texts`, so this test makes no SafeArrayDestroy call.
  holder.parray = texts;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
  // Fatal on failure, because two variants sharing one array would free it twice when both are
  // cleared.
  ASSERT_NE(copy.parray, texts);
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &first, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"one");
  SysFreeString(out);

  const struct {
    VARTYPE to;
    HRESULT status;
  } conversions[] = {{VT_ARRAY | VT_BSTR, S_OK},
                     {VT_BSTR, DISP_E_TYPEMISMATCH},
                     {VT_ARRAY | VT_VARIANT, DISP_E_TYPEMISMATCH}};
  // Only the identical array type converts, and then as a fresh copy; neither the element type nor
  // the array as a whole is coerced.
  for (const auto& c : conversions) {
    SCOPED_TRACE(c.to);
    VARIANT converted;
    VariantInit(&converted);
    EXPECT_EQ(VariantChangeType(&converted, &holder, 0, c.to), c.status);
    if (c.status == S_OK) {
      EXPECT_NE(converted.parray, texts);
    }
    EXPECT_EQ(VariantClear(&converted), S_OK);
  }
  VARIANT text = Text(u"x");
  // Source and destination are the same variant. The text still needs clearing after the refusal.
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_ARRAY | VT_BSTR), DISP_E_TYPEMISMATCH);
  VariantClear(&text);

  EXPECT_EQ(VariantClear(&copy), S_OK);
  // A locked array makes VariantClear fail before it resets the type, so the holder keeps its only
  // pointer and a second clear can free the array after the unlock.
  ASSERT_EQ(SafeArrayLock(texts), S_OK);
  EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);  // the variant keeps it
  EXPECT_EQ(holder.vt, VT_ARRAY | VT_BSTR);
  ASSERT_EQ(SafeArrayUnlock(texts), S_OK);
  EXPECT_EQ(VariantClear(&holder), S_OK);
  EXPECT_EQ(holder.vt, VT_EMPTY);
}

TEST(SafeArray, RefusesWhatItCannotHold) {
  SAFEARRAYBOUND bound{1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_RECORD, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
  // Nearly 2^96 elements: the size calculation has to notice the overflow instead of wrapping
  // round to a small allocation.
  SAFEARRAYBOUND huge[] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
  // With no elements the upper bound is 5 + 0 - 1 = 4, one below the lower bound, so even index 5
  // is out of range.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 5, 0);
  ASSERT_NE(empty, nullptr);
  LONG upper = 0;
  ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  EXPECT_EQ(upper, 4);
  LONG index = 5;
  LONG value = 0;
  EXPECT_EQ(SafeArrayGetElement(empty, &index, &value), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

}  // namespace
