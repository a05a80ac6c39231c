// The generic dispatch against the test object: names to ids, reversed and named arguments,
// declared defaults, coercions, and every failure status with its argument index or EXCEPINFO.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/testdata/tester.h"
#include "platform/com/testdata/variants.h"
#include "platform/com/typelib_binary.h"
#include "platform/com/typelib_source.h"
#include "vantry/com.h"

namespace {

using namespace vantry::com::testing;

// Drives late-bound calls on a test object and checks the result, the status and what the object
// received. The fixture loads a type library, builds the object from one of its type infos and
// sends calls through Call, which turns arguments from call order into the reversed order Invoke
// takes. Call keeps the arguments, result and error details in the fixture, so a test can inspect
// them until the next Call or TearDown frees them. The thread test and the by-reference test at
// the end bypass Call: one gives each thread its own buffers, the other runs DispInvoke on a
// hand-built vtable.
constexpr DISPID kCheck = 0x60030000;
constexpr DISPID kJoin = 0x60030001;
constexpr DISPID kFail = 0x60030002;
constexpr DISPID kSum = 0x60030003;
constexpr DISPID kStore = 0x60030004;
constexpr DISPID kReverse = 0x60030005;

// Widens byte by byte without decoding UTF-8, so only ASCII text comes through unchanged.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLib(Wide(VANTRY_TESTER_TLB).c_str(), &lib), S_OK);
    ITypeInfo* type_info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kTesterIid, &type_info), S_OK);
    // The library reference is needed only to reach the type info, so it is dropped before the
    // object is built.
    lib->Release();
    tester_ = NewTester(type_info, nullptr);
    type_info->Release();
    object_ = AsTester(tester_);
  }
  // The last Release must bring the count to zero, so a dispatch path that leaks a reference to
  // the object fails here, whichever test made the call.
  void TearDown() override {
    for (VARIANT& v : args_) VariantClear(&v);
    VariantClear(&result_);
    SysFreeString(excep_.bstrSource);
    SysFreeString(excep_.bstrDescription);
    SysFreeString(excep_.bstrHelpFile);
    EXPECT_EQ(object_->Release(), 0u);
  }

  // Invokes `id` with `args` given in call order, the last ones named by `named` (also in call
  // order); both are reversed here as Invoke expects.
  HRESULT Call(DISPID id, std::vector<VARIANT> args, std::vector<DISPID> named = {},
               WORD flags = DISPATCH_METHOD) {
    // The arguments of the previous call are freed only now, which lets a test look at args_ after
    // Call returns.
    for (VARIANT& v : args_) VariantClear(&v);
    // This copies the VARIANT structs, not what they point to, so ownership passes to the fixture
    // and the caller must not clear them. Join("one", "two", "three") is stored as three, two,
    // one.
    args_.assign(args.rbegin(), args.rend());
    // Names pair with the front of rgvarg. Arguments {"1", "3", "2"} with named {2, 1} become
    // {"2", "3", "1"} and {1, 2}, so "2" goes to parameter 1, "3" to parameter 2, and "1" stays
    // positional.
    named_.assign(named.rbegin(), named.rend());
    DISPPARAMS params = {args_.data(), named_.empty() ? nullptr : named_.data(),
                         static_cast<UINT>(args_.size()), static_cast<UINT>(named_.size())};
    VariantClear(&result_);
    // No call here has that many arguments, so a check on the index passes only if Invoke really
    // wrote it.
    arg_err_ = 999;
    return object_->Invoke(id, IID_NULL, 0, flags, &params, &result_, &excep_, &arg_err_);
  }

  // Both pointers lead to the same object and share one reference, which TearDown drops through
  // object_.
  Tester* tester_ = nullptr;
  ITester* object_ = nullptr;
  // Owned by the fixture and held in rgvarg order, so args_[0] is the last argument of the call.
  std::vector<VARIANT> args_;
  std::vector<DISPID> named_;
  VARIANT result_{};
  EXCEPINFO excep_{};
  UINT arg_err_ = 0;
};

TEST_F(Dispatch, NamesToIdsIgnoreCase) {
  std::u16string names[] = {u"join", u"A_SSECOND", u"a_sThird"};
  LPOLESTR raw[] = {names[0].data(), names[1].data(), names[2].data()};
  DISPID ids[3] = {};
  // The first name selects the member and the others are looked up among that member's parameters.
  ASSERT_EQ(object_->GetIDsOfNames(IID_NULL, raw, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], kJoin);
  EXPECT_EQ(ids[1], 1) << "a parameter's id is its index";
  EXPECT_EQ(ids[2], 2);

  std::u16string unknown[] = {u"Check", u"nope"};
  LPOLESTR raw_unknown[] = {unknown[0].data(), unknown[1].data()};
  // One unknown name fails the whole request, yet the ids array is still filled: found names keep
  // their ids and the unknown one gets DISPID_UNKNOWN.
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, raw_unknown, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kCheck);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  // The type info lists IUnknown's and IDispatch's members too; none is reachable by name, so
  // no late-bound caller can AddRef or Release the object.
  for (std::u16string name : {u"Nothing", u"Release", u"QueryInterface", u"Invoke"}) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    LPOLESTR raw_missing[] = {name.data()};
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, raw_missing, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  }
}

TEST_F(Dispatch, ArgumentsArriveInDeclaredOrder) {
  ASSERT_EQ(Call(kJoin, {Text(u"one"), Text(u"two"), Text(u"three")}), S_OK);
  EXPECT_EQ(result_.vt, VT_BSTR);
  EXPECT_EQ(TextOf(result_), u"one|two|three");
}

TEST_F(Dispatch, OmittedArgumentsTakeTheDeclaredDefaults) {
  ASSERT_EQ(Call(kJoin, {Text(u"one"), Text(u"two")}), S_OK);
  // Nothing follows the second bar because the third argument was left out.
  EXPECT_EQ(TextOf(result_), u"one|two|");
  ASSERT_EQ(Call(kCheck, {Text(u"file")}), S_OK);
  EXPECT_EQ(LastFlag(tester_), VARIANT_TRUE) << "the default true";
  EXPECT_EQ(result_.vt, VT_BOOL);
  EXPECT_EQ(result_.boolVal, VARIANT_TRUE);
  ASSERT_EQ(Call(kCheck, {Text(u"file"), Missing()}), S_OK);
  EXPECT_EQ(LastFlag(tester_), VARIANT_TRUE) << "the missing marker takes the default too";
  // An explicit false must win over the default, which shows that the flag is really passed on.
  ASSERT_EQ(Call(kCheck, {Text(u"file"), Bool(false)}), S_OK);
  EXPECT_EQ(LastFlag(tester_), VARIANT_FALSE);
  EXPECT_EQ(result_.boolVal, VARIANT_FALSE);
}

TEST_F(Dispatch, NamedArgumentsGoToTheirParameters) {
  // Join(a_sFirst:="1", a_sThird:="3", a_sSecond:="2") with the first positional.
  ASSERT_EQ(Call(kJoin, {Text(u"1"), Text(u"3"), Text(u"2")}, {2, 1}), S_OK);
  EXPECT_EQ(TextOf(result_), u"1|2|3");
  // With every argument named there is no positional one: false goes to parameter 1 and the text
  // to parameter 0, the opposite of the declared order.
  ASSERT_EQ(Call(kCheck, {Bool(false), Text(u"named")}, {1, 0}), S_OK);
  EXPECT_EQ(LastText(tester_), "named");
  EXPECT_EQ(LastFlag(tester_), VARIANT_FALSE);
  // Check has no parameter 7. The name belongs to the last argument, which reversal puts at
  // rgvarg[0], hence the index 0.
  EXPECT_EQ(Call(kCheck, {Text(u"x"), Bool(true)}, {7}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(arg_err_, 0u) << "the named argument's index in rgvarg";
}

TEST_F(Dispatch, ArgumentsAreCoerced) {
  // One call to make, with the text and flag the object must have received after conversion.
  struct Case {
    const char* name;
    DISPID id;
    std::vector<VARIANT> args;
    std::u16string text;
    VARIANT_BOOL flag;
  };
  std::vector<Case> cases;
  cases.push_back({"number to text", kCheck, {I4(120), Bool(true)}, u"120", VARIANT_TRUE});
  cases.push_back({"real to text", kCheck, {R8(2.5), Bool(true)}, u"2.5", VARIANT_TRUE});
  // VARIANT_TRUE is -1, and that number is what the text shows.
  cases.push_back({"boolean to text", kCheck, {Bool(true), Bool(true)}, u"-1", VARIANT_TRUE});
  cases.push_back({"text to boolean", kCheck, {Text(u"a"), Text(u"False")}, u"a", VARIANT_FALSE});
  // A nonzero number becomes VARIANT_TRUE, which is -1, and is not passed through as 2.
  cases.push_back({"number to boolean", kCheck, {Text(u"a"), I4(2)}, u"a", VARIANT_TRUE});
  cases.push_back({"zero to boolean", kCheck, {Text(u"a"), R8(0)}, u"a", VARIANT_FALSE});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The move empties c.args, and the fixture then owns the variants, so a case can run only
    // once.
    ASSERT_EQ(Call(c.id, std::move(c.args)), S_OK);
    EXPECT_EQ(Wide(LastText(tester_)), c.text);
    EXPECT_EQ(LastFlag(tester_), c.flag);
  }
}

TEST_F(Dispatch, NumbersAndVariantsPassThroughTheCall) {
  ASSERT_EQ(Call(kSum, {I4(40), Text(u"1.5"), R8(0.4)}), S_OK);
  EXPECT_EQ(result_.vt, VT_R8);
  // The text is converted to the real 1.5 and the last argument to a short, so the sum is 41.5 and
  // not 41.9.
  EXPECT_DOUBLE_EQ(result_.dblVal, 40 + 1.5 + 0) << "0.4 rounds to the short 0";
  ASSERT_EQ(Call(kStore, {Text(u"kept")}), S_OK);
  EXPECT_EQ(result_.vt, VT_BSTR);
  EXPECT_EQ(TextOf(result_), u"kept");
  EXPECT_EQ(LastOptionalType(tester_), VT_ERROR) << "an omitted VARIANT arrives as missing";
  // Store returns its first argument, and a supplied second one keeps its own type instead of the
  // missing marker.
  ASSERT_EQ(Call(kStore, {I4(3), I4(4)}), S_OK);
  EXPECT_EQ(result_.lVal, 3);
  EXPECT_EQ(LastOptionalType(tester_), VT_I4);
}

// An array travels in a VARIANT: the member gets the caller's, the result is its own copy, and
// each is freed once (the sanitizer build would see a second free).
TEST_F(Dispatch, ArraysPassThroughAVariantAndConvertToNothingElse) {
  VARIANT list;
  VariantInit(&list);
  list.vt = VT_ARRAY | VT_VARIANT;
  // The vector has indexes 0 and 1. Only index 1 is filled, so a copied or reversed array can be
  // told from the original by where the text sits.
  list.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(list.parray, nullptr);
  LONG second = 1;
  VARIANT element = Text(u"two");
  // SafeArrayPutElement stores a copy, so the local element is still ours to clear.
  ASSERT_EQ(SafeArrayPutElement(list.parray, &second, &element), S_OK);
  VariantClear(&element);
  // Call takes over the list variant, so the pointer is noted first for the identity checks below.
  SAFEARRAY* const sent = list.parray;

  ASSERT_EQ(Call(kStore, {list}), S_OK);
  ASSERT_EQ(result_.vt, VT_ARRAY | VT_VARIANT);
  // A different array pointer shows that the result is a copy. Were it shared, clearing both the
  // argument and the result would free the same array twice.
  EXPECT_NE(result_.parray, sent);
  VARIANT got;
  ASSERT_EQ(SafeArrayGetElement(result_.parray, &second, &got), S_OK);
  EXPECT_EQ(TextOf(got), u"two");
  VariantClear(&got);
  EXPECT_EQ(args_[0].parray, sent);  // still the caller's, freed by the caller

  // Both copies are made before the next Call, because Call clears result_. Each is then handed to
  // a Call, which leaves its release to the fixture.
  VARIANT copy, again;
  VariantInit(&copy);
  VariantInit(&again);
  ASSERT_EQ(VariantCopy(&copy, &result_), S_OK);
  ASSERT_EQ(VariantCopy(&again, &result_), S_OK);
  // An array does not convert to text. It is the first of two arguments, so it sits at rgvarg[1].
  EXPECT_EQ(Call(kCheck, {copy, Bool(true)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err_, 1u);

  // A SAFEARRAY(VARIANT) parameter takes the array itself; its result comes back in a VARIANT.
  ASSERT_EQ(Call(kReverse, {again}), S_OK);
  ASSERT_EQ(result_.vt, VT_ARRAY | VT_VARIANT);
  LONG first = 0;
  ASSERT_EQ(SafeArrayGetElement(result_.parray, &first, &got), S_OK);
  // The text was at index 1 of the two elements, so after reversal it is at index 0.
  EXPECT_EQ(TextOf(got), u"two");
  VariantClear(&got);

  VARIANT texts;
  VariantInit(&texts);
  texts.vt = VT_ARRAY | VT_BSTR;
  texts.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  // Neither a plain text nor an array with another element type is accepted. Each variant passes
  // to the fixture through Call, so texts is not cleared here.
  for (VARIANT wrong : {Text(u"x"), texts}) {
    SCOPED_TRACE(wrong.vt);
    EXPECT_EQ(Call(kReverse, {wrong}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_err_, 0u);
  }
}

TEST_F(Dispatch, WrongCallsGetTheirStatus) {
  // Join takes three parameters and only the last may be omitted, so both four arguments and one
  // argument are refused.
  EXPECT_EQ(Call(kJoin, {Text(u"1"), Text(u"2"), Text(u"3"), Text(u"4")}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(kJoin, {Text(u"only one")}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(0x12345, {}), DISP_E_MEMBERNOTFOUND);
  // Check exists as a method, but the flags ask for a property put, so the id counts as not found.
  EXPECT_EQ(Call(kCheck, {Text(u"x")}, {}, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);

  // Check("x", "maybe"): the second argument is rgvarg[0].
  EXPECT_EQ(Call(kCheck, {Text(u"x"), Text(u"maybe")}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err_, 0u);
  // Sum("many", 1, 1): the first argument is rgvarg[2].
  EXPECT_EQ(Call(kSum, {Text(u"many"), I4(1), I4(1)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err_, 2u);
  // 70000 is a number but does not fit the short parameter, whose maximum is 32767, so the status
  // is overflow rather than mismatch. As the last argument it has index 0.
  EXPECT_EQ(Call(kSum, {I4(1), I4(1), I4(70000)}), DISP_E_OVERFLOW);
  EXPECT_EQ(arg_err_, 0u);
}

TEST_F(Dispatch, FailingMemberFillsExcepInfo) {
  ASSERT_EQ(Call(kFail, {Text(u"File not found")}), DISP_E_EXCEPTION);
  // Invoke itself returns DISP_E_EXCEPTION, so the member's own status is found only in scode.
  EXPECT_EQ(excep_.scode, kTesterFailure);
  EXPECT_EQ(excep_.wCode, 0);
  EXPECT_EQ(std::u16string(excep_.bstrSource), u"Tester");
  EXPECT_EQ(std::u16string(excep_.bstrDescription), u"File not found");
  EXPECT_EQ(std::u16string(excep_.bstrHelpFile), u"tester.hlp");
  EXPECT_EQ(excep_.dwHelpContext, 7u);
  // The thread's error information stays for clients that read it directly.
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  info->Release();

  // Without an EXCEPINFO the member's own status comes back.
  DISPPARAMS params = {args_.data(), nullptr, 1, 0};
  EXPECT_EQ(
      object_->Invoke(kFail, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
      kTesterFailure);
}

TEST_F(Dispatch, StaleErrorInfoIsNotReported) {
  // Leaves an error from an earlier, unrelated failure in this thread's slot.
  ComSetErrorInfo(IID_NULL, u"stale", u"from before", nullptr, 0);
  ASSERT_EQ(Call(kJoin, {Text(u"a"), Text(u"b")}), S_OK);
  IErrorInfo* info = nullptr;
  // S_FALSE means the slot is empty: the old error did not survive the successful call.
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

TEST_F(Dispatch, VtableAndDispatchReachTheSameMember) {
  BSTR first = SysAllocString(u"v");
  BSTR second = SysAllocString(u"t");
  BSTR joined = nullptr;
  // The null third text stands for the omitted argument, so both routes must give the same result.
  ASSERT_EQ(object_->Join(first, second, nullptr, &joined), S_OK);
  ASSERT_EQ(Call(kJoin, {Text(u"v"), Text(u"t")}), S_OK);
  EXPECT_EQ(std::u16string(joined), TextOf(result_));
  SysFreeString(first);
  SysFreeString(second);
  SysFreeString(joined);
}

// The members a type info keeps are described on the first call; threads that make it together
// must all find them whole.
TEST_F(Dispatch, FirstCallsFromManyThreadsAgree) {
  constexpr int kThreads = 8;
  // Holds every thread until all have prepared their arguments, so that the first lookups overlap
  // as much as possible.
  std::latch start(kThreads);
  // Sized before the threads start. Each thread writes only its own element, so no lock is needed.
  std::vector<std::u16string> joined(kThreads);
  std::vector<DISPID> ids(kThreads, DISPID_UNKNOWN);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are running.
    threads.emplace_back([&, t] {
      const std::u16string mine(1, static_cast<char16_t>(u'a' + t));
      VARIANT args[] = {Text(u"2"), Text(mine.c_str())};  // reversed: Join(mine, "2")
      DISPPARAMS params = {args, nullptr, 2, 0};
      VARIANT result{};
      std::u16string name = u"JOIN";
      LPOLESTR names[] = {name.data()};
      start.arrive_and_wait();
      object_->GetIDsOfNames(IID_NULL, names, 1, 0, &ids[static_cast<size_t>(t)]);
      if (object_->Invoke(kJoin, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                          nullptr) == S_OK) {
        // After a failed call the entry stays empty, and the comparison on the main thread reports
        // it.
        joined[static_cast<size_t>(t)] = TextOf(result);
      }
      VariantClear(&result);
      for (VARIANT& v : args) VariantClear(&v);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ids[static_cast<size_t>(t)], kJoin);
    // Thread 3, for example, sends "d" and must get "d|2|" back, not the text of another thread.
    EXPECT_EQ(joined[static_cast<size_t>(t)],
              std::u16string(1, static_cast<char16_t>(u'a' + t)) + u"|2|");
  }
}

// An object whose one member replaces the text it is given by reference, as an [in, out]
// parameter may.
HRESULT ReplaceText(void*, BSTR* text) {
  // An [in, out] text belongs to the member while it runs, so it frees the old one. If dispatch
  // handed over the caller's own string for a by-value argument, this would free it under the
  // caller.
  SysFreeString(*text);
  *text = SysAllocString(u"replaced");
  return S_OK;
}

TEST(DispatchByReference, ValuesPassedByValueAreTheCallersStill) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vantry_byref_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string tlb = (folder / "replacer.tlb").string();
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before LoadTypeLib reads it.
  std::ofstream(tlb, std::ios::binary)
      << vantry::com::typelib::Encode(vantry::com::typelib::CompileSource(
             "[uuid(0D7F1E52-6C3A-4B8E-9F21-5A4B3C2D1E01)] library ReplacerLib {\n"
             "  [uuid(0D7F1E52-6C3A-4B8E-9F21-5A4B3C2D1E02)] interface IReplacer : IUnknown {\n"
             "    [id(1)] HRESULT Replace([in, out] BSTR* a_sText);\n"
             "  };\n"
             "};\n",
             "replacer.idl"));
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadTypeLib(Wide(tlb).c_str(), &lib), S_OK);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfo(0, &info), S_OK);
  lib->Release();

  using Slot = void (*)();
  // The first three slots are those of IUnknown and stay null, as the calls below need only
  // Replace, which comes next in slot 3.
  const Slot vtable[] = {nullptr, nullptr, nullptr, reinterpret_cast<Slot>(&ReplaceText)};
  // Like any COM object, it starts with a pointer to its vtable, which is all that DispInvoke
  // needs here.
  struct {
    const Slot* vtable;
  } object = {vtable};

  // By value: the member works on a copy, the caller's text stays its own.
  VARIANT arg = Text(u"mine");
  DISPPARAMS params = {&arg, nullptr, 1, 0};
  EXPECT_EQ(DispInvoke(&object, info, 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(arg.vt, VT_BSTR);
  EXPECT_EQ(TextOf(arg), u"mine");
  // The variant still owns its original string, so it is freed exactly once here.
  EXPECT_EQ(VariantClear(&arg), S_OK);

  // By reference: the member's text reaches the caller's storage.
  BSTR own = SysAllocString(u"mine");
  VARIANT ref{};
  ref.vt = VT_BYREF | VT_BSTR;
  // The variant only points at own and does not own the string, so ref is never cleared.
  ref.pbstrVal = &own;
  params.rgvarg = &ref;
  EXPECT_EQ(DispInvoke(&object, info, 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(std::u16string(own), u"replaced");
  // ReplaceText has already freed the original string, and own now holds the replacement.
  SysFreeString(own);

  info->Release();
  std::filesystem::remove_all(folder);
}

}  // namespace
