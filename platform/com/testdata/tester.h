// The runtime's test object: the dual interface _Tester of tester.idl, its identifiers, and an
// implementation whose IDispatch half is the generic dispatch. Test code of platform/com; used in
// process by the dispatch tests and, through the hosting helper, by the test module.
#pragma once

#include <string>

#include "vantry/com.h"

namespace vantry::com::testing {

// {6B0E4D1C-2F57-4C1B-9A43-3E8F6A2D7B0n}, n = 1 library, 2 interface, 3 class.
extern const GUID kTesterLibId;
extern const IID kTesterIid;
extern const CLSID kTesterClsid;

// The Fail member's status: a raised error 53 as clients see it.
inline constexpr HRESULT kTesterFailure = static_cast<HRESULT>(0x800A0035);

struct ITester : IDispatch {
  virtual HRESULT Check(BSTR a_sText, VARIANT_BOOL a_bFlag, VARIANT_BOOL* result) = 0;
  virtual HRESULT Join(BSTR a_sFirst, BSTR a_sSecond, BSTR a_sThird, BSTR* result) = 0;
  virtual HRESULT Fail(BSTR a_sDescription) = 0;
  virtual HRESULT Sum(LONG a_lA, DOUBLE a_dB, SHORT a_iC, DOUBLE* result) = 0;
  virtual HRESULT Store(VARIANT a_vValue, VARIANT a_vOptional, VARIANT* result) = 0;
  // A new one-dimensional array holding the elements of `a_aItems` last first.
  virtual HRESULT Reverse(SAFEARRAY* a_aItems, SAFEARRAY** result) = 0;

 protected:
  ~ITester() = default;
};

// A new Tester (one reference) that dispatches with `type_info` (the _Tester description; a
// reference is kept) and counts itself in `module` when not null. What the last Check received
// is kept for the tests: the text (UTF-8) and the flag.
class Tester;
Tester* NewTester(ITypeInfo* type_info, ComModule* module);
ITester* AsTester(Tester* tester);
std::string LastText(const Tester* tester);
VARIANT_BOOL LastFlag(const Tester* tester);
// The vartype of the optional argument the last Store received.
VARTYPE LastOptionalType(const Tester* tester);

}  // namespace vantry::com::testing
