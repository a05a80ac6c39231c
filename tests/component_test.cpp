// The component loaded the way clients load it: by programmatic identifier through the runtime,
// called by vtable slot from C and C++ and by dispatch id, with failures reported through the
// status, the error information and the EXCEPINFO.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"
#include "tests/c_client.h"
#include "tests/component_fixture.h"
#include "tests/testing/file_size_limit.h"
#include "tools/common/com_client.h"
#include "vantry/client.hpp"
#include "vantry/vantry.h"

namespace vantry::testing {
namespace {

using tools::Variant;

// A BSTR owned by the test.
struct Text {
  explicit Text(const std::string& utf8) : bstr(ComBstrFromUtf8(utf8.data(), utf8.size())) {}
  // SysFreeString accepts a null pointer, so a Text whose allocation failed can still be
  // destroyed.
  ~Text() { SysFreeString(bstr); }
  // A copy would free the same BSTR a second time, so the owner cannot be copied.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR bstr;
};

// Creating objects by name depends on an order: the base constructor points COM_REGISTRY at the
// test's own file, SetUp then registers the module there, and only after that can CreateStore find
// the class. A failed registration is fatal in SetUp, so the test body does not run.
class ComponentClients : public ComponentTest {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterModule(kVantryModule), S_OK); }

  // Takes the route of a client that knows only the programmatic identifier: the name gives the
  // class id, the class id gives the object. The checks are EXPECT because ASSERT cannot be used
  // in a function that returns a value, so the pointer may come back null and callers test it
  // first.
  static ComPtr<_cVantry> CreateStore() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Vantry.cVantry", &clsid), S_OK);
    ComPtr<_cVantry> store;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__cVantry, store.PutVoid()),
              S_OK);
    return store;
  }

  // Invoke with `args` in declaration order.
  static HRESULT Call(IDispatch* dispatch, DISPID id, std::vector<Variant>& args, VARIANT* result,
                      EXCEPINFO* excep_info = nullptr) {
    // DISPPARAMS holds arguments last to first, so {"app", "section", "key"} is passed as key,
    // section, app. The VARIANTs are copied as plain structures: `args` still owns the texts, so
    // these copies must not be cleared and `args` has to outlive the call. Leaving out trailing
    // arguments just makes the array shorter.
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO ignored{};
    UINT arg_err = 0;
    const HRESULT status =
        dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result,
                         excep_info != nullptr ? excep_info : &ignored, &arg_err);
    // Who frees the exception texts depends on the caller. Without an EXCEPINFO of its own they
    // are released here; a caller that passes one receives them and has to hand it to
    // ErrorFromExcepInfo itself after reading it.
    if (excep_info == nullptr) tools::ErrorFromExcepInfo(status, ignored);  // frees its texts
    return status;
  }

  static std::vector<Variant> Texts(const std::vector<std::string>& texts) {
    std::vector<Variant> args;
    for (const std::string& text : texts) args.push_back(Variant::Text(text));
    return args;
  }
};

TEST_F(ComponentClients, CClientCallsBySlotAndByDispatchIdReachTheSameMembers) {
  const std::string file = dir_.File("c client.xml");
  // The é takes two bytes in UTF-8 and the emoji four, which become a surrogate pair in UTF-16.
  // Getting the same bytes back therefore exercises both conversions beyond ASCII.
  const std::string value = "caf\xC3\xA9 \xF0\x9F\x98\x80 120";
  CClientReport report;
  RunCClient(file.c_str(), value.c_str(), &report);
  // The client stops at its first failure and leaves the later fields zero, and S_OK is zero too.
  // A later status alone therefore does not show that its call was made; the VARIANT_TRUE results
  // and the returned texts do.
  EXPECT_EQ(report.prog_id, S_OK);
  EXPECT_EQ(report.create, S_OK);
  EXPECT_EQ(report.open_slot, S_OK);
  EXPECT_EQ(report.opened, VARIANT_TRUE);
  EXPECT_EQ(report.save_slot, S_OK);
  EXPECT_EQ(report.get_slot, S_OK);
  EXPECT_EQ(std::string(report.value_slot), value);  // names are trimmed and case-insensitive
  EXPECT_EQ(report.save_dispatch, S_OK);
  EXPECT_EQ(report.get_dispatch, S_OK);
  // The dispatch calls use "Key2" and the value with "!" added, so this text cannot be a leftover
  // of the slot calls, which stored the bare value.
  EXPECT_EQ(std::string(report.value_dispatch), value + "!");
  EXPECT_EQ(report.open_dispatch, S_OK);
  EXPECT_EQ(report.opened_dispatch, VARIANT_TRUE);
  EXPECT_EQ(report.get_after_reopen, S_OK);
  EXPECT_EQ(std::string(report.value_after_reopen), value + "!");  // it reached the file
  // The last Release returned zero, so no call made on the way kept a reference to the object.
  EXPECT_EQ(report.final_references, 0u);
}

TEST_F(ComponentClients, CClientReachesTheAddedMembersBySlotAndByDispatchId) {
  const std::string file = dir_.File("c members.xml");
  const std::string value = "caf\xC3\xA9 120";
  CClientMembersReport report;
  RunCClientMembers(file.c_str(), value.c_str(), &report);
  EXPECT_EQ(report.create, S_OK);
  EXPECT_EQ(report.open_slot, S_OK);
  EXPECT_EQ(report.set_slot, S_OK);
  EXPECT_EQ(report.has_slot, S_OK);
  EXPECT_EQ(report.has, VARIANT_TRUE);
  EXPECT_EQ(report.all_slot, S_OK);
  EXPECT_EQ(report.all_vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(report.all_dims, 2u);
  // Upper bounds are inclusive: 0 in the first dimension is one row and 1 in the second is two
  // columns, the key name and its value. The key was written as "Key" and is listed as "key", the
  // form the file holds.
  EXPECT_EQ(report.all_rows_upper, 0);
  EXPECT_EQ(report.all_columns_upper, 1);
  EXPECT_EQ(std::string(report.all_key), "key");
  EXPECT_EQ(std::string(report.all_value), value);
  // Through Invoke a refusal has two statuses. The call itself returns DISP_E_EXCEPTION, and the
  // reason travels in the EXCEPINFO, whose scode must be a failure and whose source names the
  // member.
  EXPECT_EQ(report.refused_dispatch, DISP_E_EXCEPTION);
  EXPECT_TRUE(FAILED(report.refused_scode));
  EXPECT_EQ(std::string(report.refused_source), "SetSetting");
  EXPECT_EQ(report.has_dispatch, S_OK);
  EXPECT_EQ(report.has_by_dispatch, VARIANT_TRUE);
  EXPECT_EQ(report.apps_dispatch, S_OK);
  EXPECT_EQ(report.apps_upper, 0);
  EXPECT_EQ(std::string(report.first_app), "app");
  EXPECT_EQ(report.delete_slot, S_OK);
  EXPECT_EQ(report.deleted, VARIANT_TRUE);
  EXPECT_EQ(report.delete_dispatch, S_OK);
  EXPECT_EQ(report.deleted_by_dispatch, VARIANT_TRUE);  // the emptied application itself
  EXPECT_EQ(report.final_references, 0u);
  // The search text has no closing bracket, so an emptied element left behind as "<app/>" would be
  // caught as well.
  EXPECT_EQ(ReadFile(file).find("<app"), std::string::npos) << ReadFile(file);
}

TEST_F(ComponentClients, LateBoundCallsGetTheDeclaredDefaults) {
  ComPtr<_cVantry> store = CreateStore();
  ASSERT_TRUE(store);
  const std::string file = dir_.File("created.xml");

  // a_bCreate omitted: true, so the missing file is created.
  std::vector<Variant> open_args = Texts({file});
  Variant opened;
  ASSERT_EQ(Call(store.get(), DISPID_VANTRY_OPENXMLFILE, open_args, opened.get()), S_OK);
  EXPECT_EQ(opened.get()->vt, VT_BOOL);
  EXPECT_EQ(opened.get()->boolVal, VARIANT_TRUE);
  EXPECT_TRUE(std::filesystem::exists(file));

  // a_sDefault omitted: the empty text for a missing key.
  std::vector<Variant> save_args = Texts({"app", "section", "present", "here"});
  Variant none;
  ASSERT_EQ(Call(store.get(), DISPID_VANTRY_SAVESETTING, save_args, none.get()), S_OK);
  // One key was never written and the other was, so the pair shows that the omitted default yields
  // an empty VT_BSTR for a missing key and does not displace a stored value.
  const struct {
    const char* key;
    const char* expected;
  } reads[] = {{"missing", ""}, {"present", "here"}};
  for (const auto& read : reads) {
    SCOPED_TRACE(read.key);
    std::vector<Variant> get_args = Texts({"app", "section", read.key});
    Variant value;
    ASSERT_EQ(Call(store.get(), DISPID_VANTRY_GETSETTING, get_args, value.get()), S_OK);
    ASSERT_EQ(value.get()->vt, VT_BSTR);
    EXPECT_EQ(ToUtf8(value.get()->bstrVal), read.expected);
  }
}

TEST_F(ComponentClients, NamesMapToTheFixedDispatchIdsInAnyCase) {
  ComPtr<_cVantry> store = CreateStore();
  ASSERT_TRUE(store);
  const struct {
    std::u16string name;
    DISPID id;
  } cases[] = {{u"OpenXMLFile", 0x60030000},     {u"openxmlfile", 0x60030000},
               {u"GETSETTING", 0x60030001},      {u"SaveSetting", 0x60030002},
               {u"HasSetting", 0x60030003},      {u"deletesetting", 0x60030004},
               {u"GetAllSettings", 0x60030005},  {u"GetSections", 0x60030006},
               {u"GetApplications", 0x60030007}, {u"SetSetting", 0x60030008},
               {u"AutoSave", 0x60030009},        {u"Save", 0x6003000A}};
  for (const auto& c : cases) {
    // GetIDsOfNames takes pointers to writable characters, so the name is copied out of the
    // constant table first.
    std::u16string name = c.name;
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    EXPECT_EQ(store->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
  // Unknown names, and those of IUnknown's and IDispatch's own members: no late-bound caller
  // reaches AddRef or Release.
  for (std::u16string other : {u"Close", u"Release", u"QueryInterface", u"Invoke"}) {
    SCOPED_TRACE(std::string(other.begin(), other.end()));
    LPOLESTR other_names[] = {other.data()};
    DISPID other_id = 0;
    EXPECT_EQ(store->GetIDsOfNames(IID_NULL, other_names, 1, 0, &other_id), DISP_E_UNKNOWNNAME);
    // The id starts at 0 and must end as DISPID_UNKNOWN, which proves that the failing lookup
    // wrote its output instead of leaving it alone.
    EXPECT_EQ(other_id, DISPID_UNKNOWN);
  }
  std::u16string unknown = u"Close";
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  // The interface argument is reserved and must be IID_NULL. "Close" is unknown as well, so
  // getting DISP_E_UNKNOWNINTERFACE and not DISP_E_UNKNOWNNAME shows that this argument is checked
  // before the name. The Invoke below does the same with a GetSetting call that has no arguments.
  EXPECT_EQ(store->GetIDsOfNames(IID__cVantry, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
  DISPPARAMS no_args{nullptr, nullptr, 0, 0};
  EXPECT_EQ(store->Invoke(DISPID_VANTRY_GETSETTING, IID__cVantry, 0, DISPATCH_METHOD, &no_args,
                          nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  constexpr DISPID kReleaseId = 0x60000002;  // IUnknown's Release as the type library lists it
  EXPECT_EQ(
      store->Invoke(kReleaseId, IID_NULL, 0, DISPATCH_METHOD, &no_args, nullptr, nullptr, nullptr),
      DISP_E_MEMBERNOTFOUND);

  UINT count = 0;
  EXPECT_EQ(store->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  // The object's IDispatch is _cVantry2, whose vtable half derives from _cVantry.
  ComPtr<ITypeInfo> type_info;
  ASSERT_EQ(store->GetTypeInfo(0, 0, type_info.Put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(type_info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID__cVantry2));
  // The TYPEATTR belongs to the type information that gave it, so it is released through that same
  // object before `attr` is used again for the base interface.
  type_info->ReleaseTypeAttr(attr);
  HREFTYPE ref = 0;
  ComPtr<ITypeInfo> half;
  // For a dual interface, index -1 asks the dispatch description for its vtable half. Index 0 on
  // that half then gives the interface it inherits from, which is how the walk gets from _cVantry2
  // to _cVantry.
  ASSERT_EQ(type_info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  ASSERT_EQ(type_info->GetRefTypeInfo(ref, half.Put()), S_OK);
  ComPtr<ITypeInfo> base;
  ASSERT_EQ(half->GetRefTypeOfImplType(0, &ref), S_OK);
  ASSERT_EQ(half->GetRefTypeInfo(ref, base.Put()), S_OK);
  ASSERT_EQ(base->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID__cVantry));
  base->ReleaseTypeAttr(attr);
  // The count of one checked above leaves 0 as the only valid index.
  EXPECT_EQ(store->GetTypeInfo(1, 0, type_info.Put()), DISP_E_BADINDEX);
}

struct ErrorFields {
  std::string source;
  std::string description;
};

ErrorFields TakeErrorInfo() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {"<none>", "<none>"};
  BSTR source = nullptr;
  BSTR description = nullptr;
  info->GetSource(&source);
  info->GetDescription(&description);
  ErrorFields fields{ToUtf8(source), ToUtf8(description)};
  SysFreeString(source);
  SysFreeString(description);
  return fields;
}

// Three routes meet the same failure: the store class used directly, the vtable slot and Invoke.
// The exception of the first is the reference for the other two, so the test checks that number,
// source and description cross the boundary without repeating the parser's wording here.
TEST_F(ComponentClients, FailingOpenReportsStatusErrorInfoAndExcepInfo) {
  const std::string missing = dir_.File("missing.xml");
  const std::string malformed = dir_.File("malformed.xml");
  WriteFile(malformed, "<vantry><app>");
  const struct {
    const char* name;
    std::string file;
    VARIANT_BOOL create;
    std::uint32_t status;  // 0: the parse error's own code
    const char* source;    // null: whatever the store raises
  } cases[] = {{"missing, not created", missing, VARIANT_FALSE, 0x800A0035, nullptr},
               {"malformed", malformed, VARIANT_TRUE, 0, "XMLFilename"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the store itself raises, for the boundary to carry unchanged.
    runtime::RaisedError raised(0, "", "");
    try {
      cVantry direct;
      direct.OpenXMLFile(c.file, c.create != VARIANT_FALSE);
      FAIL() << "the store did not raise";
    } catch (const runtime::RaisedError& error) {
      raised = error;
    }
    // A negative Number is already a status and passes unchanged; another one is added to
    // 0x800A0000. The missing file has to give 0x800A0035, so its Number is 53, or 0x35.
    const HRESULT expected =
        raised.Number < 0
            ? raised.Number
            : static_cast<HRESULT>(0x800A0000u + static_cast<std::uint32_t>(raised.Number));
    if (c.status != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(expected), c.status);
    }
    if (c.source != nullptr) {
      EXPECT_EQ(raised.Source, c.source);
    }

    ComPtr<_cVantry> store = CreateStore();
    ASSERT_TRUE(store);
    Text file(c.file);
    // Starting from VARIANT_TRUE makes the check after the call meaningful: the failing open must
    // itself write VARIANT_FALSE.
    VARIANT_BOOL opened = VARIANT_TRUE;
    EXPECT_EQ(store->OpenXMLFile(file.bstr, c.create, &opened), expected);
    EXPECT_EQ(opened, VARIANT_FALSE);
    // A client asks this interface whether error information can be relied on before reading it.
    // The query falls between the failure and TakeErrorInfo, so the error object also has to
    // survive these successful calls.
    ComPtr<ISupportErrorInfo> supports;
    ASSERT_EQ(store->QueryInterface(IID_ISupportErrorInfo, supports.PutVoid()), S_OK);
    EXPECT_EQ(supports->InterfaceSupportsErrorInfo(IID__cVantry), S_OK);
    const ErrorFields fields = TakeErrorInfo();
    EXPECT_EQ(fields.source, raised.Source);
    EXPECT_EQ(fields.description, raised.Description);

    std::vector<Variant> args = Texts({c.file});
    args.push_back(Variant::Bool(c.create != VARIANT_FALSE));
    Variant result;
    EXCEPINFO excep{};
    EXPECT_EQ(Call(store.get(), DISPID_VANTRY_OPENXMLFILE, args, result.get(), &excep),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, expected);
    EXPECT_EQ(ToUtf8(excep.bstrSource), raised.Source);
    EXPECT_EQ(ToUtf8(excep.bstrDescription), raised.Description);
    tools::ErrorFromExcepInfo(DISP_E_EXCEPTION, excep);  // frees the texts

    // The failed open left the instance Closed: reads succeed with the empty text.
    Text name("app"), fallback("fallback");
    BSTR value = nullptr;
    // An open store would answer a missing key with "fallback". The empty text is what tells a
    // Closed instance apart from an open one here.
    EXPECT_EQ(store->GetSetting(name.bstr, name.bstr, name.bstr, fallback.bstr, &value), S_OK);
    EXPECT_EQ(ToUtf8(value), "");
    SysFreeString(value);
  }
}

// No file has been opened on this instance. SaveSetting and GetSetting still return S_OK, unlike
// SetSetting and HasSetting, which a later test expects to return kNotOpen in the same state.
TEST_F(ComponentClients, ClosedInstanceSucceedsWithTheEmptyTextAndWritesNothing) {
  ComPtr<_cVantry> store = CreateStore();
  ASSERT_TRUE(store);
  Text name("app"), fallback("fallback"), value_in("v");
  EXPECT_EQ(store->SaveSetting(name.bstr, name.bstr, name.bstr, value_in.bstr), S_OK);
  BSTR value = nullptr;
  EXPECT_EQ(store->GetSetting(name.bstr, name.bstr, name.bstr, fallback.bstr, &value), S_OK);
  EXPECT_EQ(ToUtf8(value), "");
  SysFreeString(value);
}

// ---- The second interface, _cVantry2 -------------------------------------------------------

// A hand-edited file: a key twice, an empty key, a section without keys.
constexpr const char* kMembersFile =
    "<vantry><myapp><window><left>120</left><top></top><left>dup</left></window><empty/>"
    "</myapp><other><s><k>v</k></s></other></vantry>";

// The status of the component's own message `id` (the object-error base plus the id).
constexpr HRESULT kNotOpen = static_cast<HRESULT>(0x80040000u + 20002u);

// The type is checked again for the return value because EXPECT does not stop the function. A
// variant of another type gives VARIANT_FALSE and its union is not read as a boolean.
VARIANT_BOOL BoolOf(Variant& v) {
  EXPECT_EQ(v.get()->vt, VT_BOOL);
  return v.get()->vt == VT_BOOL ? v.get()->boolVal : VARIANT_FALSE;
}

// The texts of `value` checked for shape as clients index it: VT_ARRAY | VT_VARIANT, bounds from
// 0, `dims` dimensions (two: n rows by 2 columns), every element a VT_BSTR. Rows joined by "=".
std::vector<std::string> ArrayTexts(const VARIANT& value, UINT dims) {
  std::vector<std::string> texts;
  EXPECT_EQ(value.vt, VT_ARRAY | VT_VARIANT);
  // `parray` is meaningful only for this type, so a wrong one ends the function before the pointer
  // is used.
  if (value.vt != (VT_ARRAY | VT_VARIANT)) return texts;
  SAFEARRAY* array = value.parray;
  EXPECT_EQ(SafeArrayGetDim(array), dims);
  // An empty array has lower bound 0 and upper bound -1. The row loop below then does not run and
  // the result is an empty list.
  LONG lower = -1, upper = -1;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  if (dims == 2) {
    LONG columns_lower = -1, columns_upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &columns_lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &columns_upper), S_OK);
    EXPECT_EQ(columns_lower, 0);
    EXPECT_EQ(columns_upper, 1);
  }
  // This is the first row past the end, so a bound reported too low would let the read succeed.
  // For an empty array it is row 0, which must be refused too. With one dimension only the first
  // index is used.
  LONG beyond[] = {upper + 1, 0};
  Variant out_of_bounds;
  EXPECT_EQ(SafeArrayGetElement(array, beyond, out_of_bounds.get()), DISP_E_BADINDEX);
  for (LONG row = 0; row <= upper; ++row) {
    std::string text;
    for (LONG column = 0; column < (dims == 2 ? 2 : 1); ++column) {
      LONG at[] = {row, column};
      Variant element;
      // SafeArrayGetElement copies the element out, so the Variant owns its own text and the array
      // stays untouched. A row of "left" and "120" becomes "left=120", and a key with an empty
      // value becomes "top=".
      EXPECT_EQ(SafeArrayGetElement(array, at, element.get()), S_OK);
      EXPECT_EQ(element.get()->vt, VT_BSTR);
      text += (column == 0 ? "" : "=") + ToUtf8(element.get()->bstrVal);
    }
    texts.push_back(text);
  }
  return texts;
}

class SecondInterface : public ComponentClients {
 protected:
  void SetUp() override {
    // Registration comes first because Open creates the object through the runtime, and the file
    // is written before Open because Open does not ask for a missing file to be created.
    ComponentClients::SetUp();
    file_ = dir_.File("members.xml");
    WriteFile(file_, kMembersFile);
    store_ = Open(file_);
  }

  // A new instance asked for _cVantry2 and opened on `file` without creating it.
  static ComPtr<_cVantry2> Open(const std::string& file) {
    ComPtr<_cVantry2> store;
    EXPECT_EQ(CoCreateInstance(CLSID_cVantry, nullptr, CLSCTX_INPROC_SERVER, IID__cVantry2,
                               store.PutVoid()),
              S_OK);
    // The open would go through a null pointer if creation failed, so the null is returned for the
    // caller to check.
    if (!store) return store;
    Text name(file);
    VARIANT_BOOL opened = VARIANT_FALSE;
    EXPECT_EQ(store->OpenXMLFile(name.bstr, VARIANT_FALSE, &opened), S_OK);
    return store;
  }

  std::string file_;
  ComPtr<_cVantry2> store_;
};

TEST_F(SecondInterface, IsTheSameObjectAsTheFirst) {
  ComPtr<_cVantry> first = CreateStore();
  ASSERT_TRUE(first);
  ComPtr<_cVantry2> second;
  ASSERT_EQ(first->QueryInterface(IID__cVantry2, second.PutVoid()), S_OK);
  // The derived pointer converted to its base equals the pointer first obtained, so one interface
  // pointer serves clients of both interfaces and no second object stands behind _cVantry2.
  EXPECT_EQ(static_cast<_cVantry*>(second.get()), first.get());
  ComPtr<ISupportErrorInfo> supports;
  ASSERT_EQ(second->QueryInterface(IID_ISupportErrorInfo, supports.PutVoid()), S_OK);
  EXPECT_EQ(supports->InterfaceSupportsErrorInfo(IID__cVantry2), S_OK);
  EXPECT_EQ(supports->InterfaceSupportsErrorInfo(IID__cVantry), S_OK);
}

TEST_F(SecondInterface, HasSettingBySlotAndByDispatchId) {
  // The element "top" is empty and still counts as present, which GetSetting's empty text could
  // not show. The three misses fail at the key, the section and the application in turn.
  const struct {
    const char* app;
    const char* section;
    const char* key;
    bool expected;
  } cases[] = {{"MyApp", "Window", "Left", true},
               {" myapp", "WINDOW", "top", true},
               {"myapp", "window", "right", false},
               {"myapp", "nowhere", "left", false},
               {"nobody", "window", "left", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app) + "/" + c.section + "/" + c.key);
    Text app(c.app), section(c.section), key(c.key);
    // The value 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that succeeds
    // without writing its result fails the comparison.
    VARIANT_BOOL found = 7;
    ASSERT_EQ(store_->HasSetting(app.bstr, section.bstr, key.bstr, &found), S_OK);
    EXPECT_EQ(found, c.expected ? VARIANT_TRUE : VARIANT_FALSE);
    std::vector<Variant> args = Texts({c.app, c.section, c.key});
    Variant result;
    ASSERT_EQ(Call(store_.get(), DISPID_VANTRY_HASSETTING, args, result.get()), S_OK);
    EXPECT_EQ(BoolOf(result), found);
  }
}

TEST_F(SecondInterface, ListingsAreArraysOfTextsEachNameOnce) {
  // In the test file "left" occurs twice in the same section. It is listed once with the first
  // value, 120, and not with "dup". A missing section or application gives an empty array of the
  // usual number of dimensions and not an error.
  const struct {
    const char* name;
    DISPID id;
    std::vector<std::string> args;
    UINT dims;
    std::vector<std::string> expected;
  } cases[] = {
      {"keys", DISPID_VANTRY_GETALLSETTINGS, {"MyApp", "Window"}, 2, {"left=120", "top="}},
      {"no keys", DISPID_VANTRY_GETALLSETTINGS, {"myapp", "empty"}, 2, {}},
      {"missing section", DISPID_VANTRY_GETALLSETTINGS, {"myapp", "none"}, 2, {}},
      {"sections", DISPID_VANTRY_GETSECTIONS, {"myapp"}, 1, {"window", "empty"}},
      {"no sections", DISPID_VANTRY_GETSECTIONS, {"nobody"}, 1, {}},
      {"applications", DISPID_VANTRY_GETAPPLICATIONS, {}, 1, {"myapp", "other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant by_slot;
    // The slots differ in their signatures, so the id chooses the call and how many of the row's
    // names are used. The dispatch route below needs no such choice, since it passes the names as
    // a list.
    if (c.id == DISPID_VANTRY_GETALLSETTINGS) {
      Text app(c.args[0]), section(c.args[1]);
      ASSERT_EQ(store_->GetAllSettings(app.bstr, section.bstr, by_slot.get()), S_OK);
    } else if (c.id == DISPID_VANTRY_GETSECTIONS) {
      Text app(c.args[0]);
      ASSERT_EQ(store_->GetSections(app.bstr, by_slot.get()), S_OK);
    } else {
      ASSERT_EQ(store_->GetApplications(by_slot.get()), S_OK);
    }
    EXPECT_EQ(ArrayTexts(*by_slot.get(), c.dims), c.expected);
    std::vector<Variant> args = Texts(c.args);
    Variant by_dispatch;
    ASSERT_EQ(Call(store_.get(), c.id, args, by_dispatch.get()), S_OK);
    EXPECT_EQ(ArrayTexts(*by_dispatch.get(), c.dims), c.expected);
  }
}

TEST_F(SecondInterface, DeleteSettingRemovesWhatTheNamesSayAndSaves) {
  // The steps share one file and one instance, so their order matters. Deleting "left" leaves
  // "top" in the window section, the third step removes that section, and the fourth removes
  // "other". What remains is "myapp" with its section "empty", which the fresh instance confirms
  // at the end.
  const struct {
    std::vector<std::string> names;  // by dispatch when fewer than three: defaults fill the rest
    bool removed;
    std::vector<std::string> present;  // a key HasSetting then finds, or none
  } steps[] = {
      {{"myapp", "window", "right"}, false, {"myapp", "window", "left"}},
      {{"myapp", "window", "LEFT"}, true, {"myapp", "window", "top"}},  // both "left" elements
      {{"myapp", "window"}, true, {"other", "s", "k"}},
      {{"other"}, true, {}},
      {{"nobody"}, false, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.names[0] + " with " + std::to_string(step.names.size()));
    // The file is compared byte for byte after a delete that found nothing, so such a call may not
    // even write it out in another layout.
    const std::string before = ReadFile(file_);
    VARIANT_BOOL removed = 7;
    if (step.names.size() == 3) {
      Text app(step.names[0]), section(step.names[1]), key(step.names[2]);
      ASSERT_EQ(store_->DeleteSetting(app.bstr, section.bstr, key.bstr, &removed), S_OK);
    } else {
      std::vector<Variant> args = Texts(step.names);
      Variant result;
      ASSERT_EQ(Call(store_.get(), DISPID_VANTRY_DELETESETTING, args, result.get()), S_OK);
      removed = BoolOf(result);
    }
    EXPECT_EQ(removed, step.removed ? VARIANT_TRUE : VARIANT_FALSE);
    if (!step.removed) {
      EXPECT_EQ(ReadFile(file_), before);
    }
    // The key must be gone whether it was removed or never existed. For "left" this needs both
    // elements to be deleted, because the second one would otherwise still be found.
    if (step.names.size() == 3) {
      Text app(step.names[0]), section(step.names[1]), key(step.names[2]);
      VARIANT_BOOL found = VARIANT_TRUE;
      ASSERT_EQ(store_->HasSetting(app.bstr, section.bstr, key.bstr, &found), S_OK);
      EXPECT_EQ(found, VARIANT_FALSE);
    }
    if (!step.present.empty()) {
      Text app(step.present[0]), section(step.present[1]), key(step.present[2]);
      VARIANT_BOOL found = VARIANT_FALSE;
      ASSERT_EQ(store_->HasSetting(app.bstr, section.bstr, key.bstr, &found), S_OK);
      EXPECT_EQ(found, VARIANT_TRUE);
    }
  }
  // What a fresh instance reads from the file.
  ComPtr<_cVantry2> fresh = Open(file_);
  ASSERT_TRUE(fresh);
  Variant applications, sections;
  ASSERT_EQ(fresh->GetApplications(applications.get()), S_OK);
  EXPECT_EQ(ArrayTexts(*applications.get(), 1), std::vector<std::string>{"myapp"});
  Text app("myapp");
  ASSERT_EQ(fresh->GetSections(app.bstr, sections.get()), S_OK);
  EXPECT_EQ(ArrayTexts(*sections.get(), 1), std::vector<std::string>{"empty"});
}

// SysAllocStringByteLen makes BSTRs of any byte count; the last byte of an odd one is half a
// UTF-16 unit, which no text holds: refused as ill-formed text, never cut off.
TEST_F(SecondInterface, ABstrOfAnOddNumberOfBytesIsRefusedNotCut) {
  const std::string original = ReadFile(file_);
  Text app("myapp"), section("window"), key("left"), value("v");
  // Three bytes are one whole UTF-16 unit and half of another.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(odd, nullptr);
  // The odd text takes the place of a value, a key, a section and an application in turn. The
  // description must name that very parameter, so a general refusal would not satisfy the rows.
  const struct {
    const char* source;
    std::function<HRESULT()> call;
    const char* argument;
  } calls[] = {
      {"SetSetting", [&] { return store_->SetSetting(app.bstr, section.bstr, key.bstr, odd); },
       "a_sValue"},
      {"SetSetting", [&] { return store_->SetSetting(app.bstr, section.bstr, odd, value.bstr); },
       "a_sKey"},
      {"DeleteSetting",
       [&] {
         VARIANT_BOOL removed = VARIANT_TRUE;
         // The key is a null BSTR, which by COM convention stands for the empty text, so the
         // section is the only argument that can be refused.
         return store_->DeleteSetting(app.bstr, odd, nullptr, &removed);
       },
       "a_sSection"},
      {"HasSetting",
       [&] {
         VARIANT_BOOL found = VARIANT_TRUE;
         return store_->HasSetting(odd, section.bstr, key.bstr, &found);
       },
       "a_sAppName"},
  };
  for (const auto& [source, call, argument] : calls) {
    SCOPED_TRACE(std::string(source) + " " + argument);
    EXPECT_EQ(call(), static_cast<HRESULT>(0x800A0005));
    const ErrorFields fields = TakeErrorInfo();
    EXPECT_EQ(fields.source, source);
    EXPECT_NE(fields.description.find(argument), std::string::npos) << fields.description;
    EXPECT_NE(fields.description.find("an odd number of bytes (3)"), std::string::npos)
        << fields.description;
  }
  // The members that never fail find and write nothing.
  EXPECT_EQ(store_->SaveSetting(app.bstr, section.bstr, key.bstr, odd), S_OK);
  BSTR read = nullptr;
  Text fallback("fallback");
  EXPECT_EQ(store_->GetSetting(app.bstr, section.bstr, odd, fallback.bstr, &read), S_OK);
  EXPECT_EQ(ToUtf8(read), "");
  SysFreeString(read);

  // By dispatch the BSTR reaches the member whole, and is refused there.
  std::vector<Variant> args = Texts({"myapp", "window", "left"});
  // Variant::Text starts from UTF-8 and could not produce half a unit, so the fourth argument is
  // filled in by hand. It gets a BSTR of its own and not `odd`, because the test frees that one
  // itself below.
  args.emplace_back();
  args.back().get()->vt = VT_BSTR;
  args.back().get()->bstrVal = SysAllocStringByteLen("abc", 3);
  Variant result;
  EXCEPINFO excep{};
  EXPECT_EQ(Call(store_.get(), DISPID_VANTRY_SETSETTING, args, result.get(), &excep),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, static_cast<HRESULT>(0x800A0005));
  tools::ErrorFromExcepInfo(DISP_E_EXCEPTION, excep);
  SysFreeString(odd);
  // This one comparison covers all the calls above, including the SaveSetting that reported
  // success.
  EXPECT_EQ(ReadFile(file_), original);
}

TEST_F(SecondInterface, FailedSetSettingReportsWhyAndLeavesNothingBehind) {
  const std::string original = ReadFile(file_);
  // The rows fail for different reasons: a space in an element name, a control character that XML
  // 1.0 does not allow, a path ending at the existing section "window", a level below "left",
  // which already holds the text 120, and a key without any level. Each `cause` is only a fragment
  // to look for, so the rest of the wording may change.
  const struct {
    const char* name;
    std::string app, section, key, value;
    const char* cause;  // in the description
  } cases[] = {
      {"name no element name", "My App", "s", "k", "v", "'My App'"},
      {"value XML cannot hold", "new", "s", "k", "x\x01y", "value"},
      {"name of a section", "myapp", "", "window", "v", "section"},
      {"inside a value", "myapp", "window", "left/deeper", "v", "left"},
      {"blank key", "new", "s", "", "v", "blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text app(c.app), section(c.section), key(c.key), value(c.value);
    EXPECT_TRUE(FAILED(store_->SetSetting(app.bstr, section.bstr, key.bstr, value.bstr)));
    const ErrorFields fields = TakeErrorInfo();
    EXPECT_EQ(fields.source, "SetSetting");
    EXPECT_NE(fields.description.find(c.cause), std::string::npos) << fields.description;
    // Checked after the slot call in every row, so a refused write that reached the disk is caught
    // at the row that caused it.
    EXPECT_EQ(ReadFile(file_), original);

    std::vector<Variant> args = Texts({c.app, c.section, c.key, c.value});
    Variant result;
    EXCEPINFO excep{};
    EXPECT_EQ(Call(store_.get(), DISPID_VANTRY_SETSETTING, args, result.get(), &excep),
              DISP_E_EXCEPTION);
    EXPECT_TRUE(FAILED(excep.scode));
    EXPECT_EQ(ToUtf8(excep.bstrSource), "SetSetting");
    tools::ErrorFromExcepInfo(DISP_E_EXCEPTION, excep);
  }

  // A save that fails (a full disk) is reported with the file's name; the value does not stay.
  {
    // The limit leaves 16 bytes beyond the present file while the value alone takes 4000, so the
    // save cannot fit. The enclosing block ends the limit's life before the save further down,
    // which has to succeed.
    FileSizeLimit disk_full(original.size() + 16);
    Text app("myapp"), section("window"), key("big"), value(std::string(4000, 'v'));
    EXPECT_TRUE(FAILED(store_->SetSetting(app.bstr, section.bstr, key.bstr, value.bstr)));
    EXPECT_NE(TakeErrorInfo().description.find(file_), std::string::npos);
  }
  EXPECT_EQ(ReadFile(file_), original);

  // Nothing of the refused writes reaches the file with the next save.
  Text app("myapp"), section("window"), key("right"), value("5");
  ASSERT_EQ(store_->SetSetting(app.bstr, section.bstr, key.bstr, value.bstr), S_OK);
  const std::string saved = ReadFile(file_);
  // These fragments belong to the refused writes: "<new" to the application of two rows, "<deeper"
  // to the level below "left", and "<big>" and "vvvv" to the save that ran out of room. One still
  // held in memory would be written by the successful save above.
  for (const char* trace : {"<new", "<big>", "<deeper", "vvvv"}) {
    EXPECT_EQ(saved.find(trace), std::string::npos) << trace << " in " << saved;
  }
  EXPECT_NE(saved.find("<right>5</right>"), std::string::npos) << saved;

  ComPtr<_cVantry2> closed;
  ASSERT_EQ(CoCreateInstance(CLSID_cVantry, nullptr, CLSCTX_INPROC_SERVER, IID__cVantry2,
                             closed.PutVoid()),
            S_OK);
  // This instance was created but never opened, which these members report as an error of their
  // own. The description read below belongs to the HasSetting call, the last one to fail.
  EXPECT_EQ(closed->SetSetting(app.bstr, section.bstr, key.bstr, value.bstr), kNotOpen);
  VARIANT_BOOL found = VARIANT_TRUE;
  EXPECT_EQ(closed->HasSetting(app.bstr, section.bstr, key.bstr, &found), kNotOpen);
  EXPECT_EQ(TakeErrorInfo().description,
            "The OpenXMLFile method must be called before calling this method.");
}

TEST_F(SecondInterface, WithoutAutoSaveChangesWaitForOneSave) {
  const std::string original = ReadFile(file_);
  Variant on;
  DISPPARAMS no_args{nullptr, nullptr, 0, 0};
  // The property is read by dispatch before anything sets it, which establishes that a new
  // instance saves automatically.
  ASSERT_EQ(store_->Invoke(DISPID_VANTRY_AUTOSAVE, IID_NULL, 0, DISPATCH_PROPERTYGET, &no_args,
                           on.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(BoolOf(on), VARIANT_TRUE);
  std::vector<Variant> none;
  ASSERT_EQ(store_->put_AutoSave(VARIANT_FALSE), S_OK);
  VARIANT_BOOL auto_save = VARIANT_TRUE;
  ASSERT_EQ(store_->get_AutoSave(&auto_save), S_OK);
  EXPECT_EQ(auto_save, VARIANT_FALSE);

  Text app("myapp"), section("window"), key("right"), value("5"), top("top");
  ASSERT_EQ(store_->SetSetting(app.bstr, section.bstr, key.bstr, value.bstr), S_OK);
  ASSERT_EQ(store_->SaveSetting(app.bstr, section.bstr, top.bstr, value.bstr), S_OK);
  VARIANT_BOOL removed = VARIANT_FALSE;
  Text other("other"), blank("");
  // Blank section and key names select the whole application, the slot form of leaving them out in
  // a dispatch call.
  ASSERT_EQ(store_->DeleteSetting(other.bstr, blank.bstr, blank.bstr, &removed), S_OK);
  EXPECT_EQ(removed, VARIANT_TRUE);
  // A set, an overwrite of "top" and a delete have all reported success by now, yet the file is
  // still the original. Only the Save below may change it.
  EXPECT_EQ(ReadFile(file_), original);

  ASSERT_EQ(Call(store_.get(), DISPID_VANTRY_SAVE, none, nullptr), S_OK);
  ComPtr<_cVantry2> fresh = Open(file_);
  ASSERT_TRUE(fresh);
  BSTR read = nullptr;
  ASSERT_EQ(fresh->GetSetting(app.bstr, section.bstr, top.bstr, nullptr, &read), S_OK);
  EXPECT_EQ(ToUtf8(read), "5");
  SysFreeString(read);
  VARIANT_BOOL found = VARIANT_FALSE;
  ASSERT_EQ(fresh->HasSetting(app.bstr, section.bstr, key.bstr, &found), S_OK);
  EXPECT_EQ(found, VARIANT_TRUE);
  Variant applications;
  ASSERT_EQ(fresh->GetApplications(applications.get()), S_OK);
  // "other" is missing from the saved file, so the delete was held back and written together with
  // the two values.
  EXPECT_EQ(ArrayTexts(*applications.get(), 1), std::vector<std::string>{"myapp"});

  // The property put by dispatch, as a script writes "store.AutoSave = True".
  VARIANT value_true;
  VariantInit(&value_true);
  value_true.vt = VT_BOOL;
  value_true.boolVal = VARIANT_TRUE;
  // A property put passes its new value as a named argument with this reserved id, so the counts
  // below are one argument, of which one is named.
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value_true, &put_id, 1, 1};
  ASSERT_EQ(fresh->Invoke(DISPID_VANTRY_AUTOSAVE, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr,
                          nullptr, nullptr),
            S_OK);
  ASSERT_EQ(fresh->put_AutoSave(VARIANT_FALSE), S_OK);
  // `found` still holds VARIANT_TRUE from the HasSetting call, so reading VARIANT_FALSE shows that
  // the getter wrote it.
  ASSERT_EQ(fresh->get_AutoSave(&found), S_OK);
  EXPECT_EQ(found, VARIANT_FALSE);
}

// A VT_BSTR variant holding UTF-16 `text` as it is, well-formed or not.
Variant WideText(const std::u16string& text) {
  Variant v;
  v.get()->vt = VT_BSTR;
  // The length is given in units and the units are copied as they are, so an unpaired surrogate
  // arrives intact. Going through UTF-8 could not carry it.
  v.get()->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

std::u16string Wide(const std::string& utf8) {
  const Bstr text(utf8);
  // The units are copied into the returned string, which therefore stays valid after the local
  // Bstr is gone.
  return std::u16string(text.get(), text.size());
}

TEST_F(ComponentClients, TextThatIsNotUtf16IsRefusedNotRepaired) {
  const std::u16string folder = Wide(dir_.File(""));
  // A high surrogate with no low one after it, and a low one with no high one before it. Neither
  // forms a character in UTF-16.
  const std::u16string lone[] = {std::u16string(1, char16_t{0xD800}),
                                 std::u16string(1, char16_t{0xDC00})};

  // A file name: the open fails with invalid procedure call, names the argument, creates nothing
  // and, as any failed open, leaves the instance Closed.
  const std::string open_file = dir_.File("open.xml");
  WriteFile(open_file, "<vantry><app><sec><k>v</k></sec></app></vantry>");
  for (const std::u16string& bad : lone) {
    ComPtr<_cVantry> store = CreateStore();
    ASSERT_TRUE(store);
    Text good_path(open_file), app("app"), sec("sec"), k("k");
    VARIANT_BOOL opened = VARIANT_FALSE;
    // A good file is opened first so that there is something to lose: if the failed open below
    // left it open, the read would return "v" and not the empty text.
    ASSERT_EQ(store->OpenXMLFile(good_path.bstr, VARIANT_FALSE, &opened), S_OK);
    Variant name = WideText(folder + u"a" + bad + u".xml");
    opened = VARIANT_TRUE;
    EXPECT_EQ(store->OpenXMLFile(name.get()->bstrVal, VARIANT_TRUE, &opened),
              static_cast<HRESULT>(0x800A0005));
    EXPECT_EQ(opened, VARIANT_FALSE);
    const ErrorFields fields = TakeErrorInfo();
    EXPECT_EQ(fields.source, "OpenXMLFile");
    EXPECT_NE(fields.description.find("a_sFilename"), std::string::npos) << fields.description;
    BSTR read = nullptr;
    EXPECT_EQ(store->GetSetting(app.bstr, sec.bstr, k.bstr, nullptr, &read), S_OK);
    EXPECT_EQ(ToUtf8(read), "") << "the instance is still open";
    SysFreeString(read);

    std::vector<Variant> args;
    // The slot call is finished with the name, so its variant moves into the argument list and
    // must not be used through `name` afterwards. The omitted create flag defaults to true, so
    // this route could create a file as well.
    args.push_back(std::move(name));
    Variant result;
    EXCEPINFO excep{};
    EXPECT_EQ(Call(store.get(), DISPID_VANTRY_OPENXMLFILE, args, result.get(), &excep),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, static_cast<HRESULT>(0x800A0005));
    EXPECT_EQ(ToUtf8(excep.bstrSource), "OpenXMLFile");
    tools::ErrorFromExcepInfo(DISP_E_EXCEPTION, excep);  // frees the texts
  }
  // The refused names start with "a", and neither the opened file nor the registry file does. An
  // entry with that first letter would mean that an open went ahead with the name as given or in a
  // repaired form.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind('a', 0), std::string::npos)
        << "created " << entry.path();
  }

  // Names and values: reads find nothing, writes write nothing, both succeed as they must.
  // U+FFFD is a name character, so a repaired name would reach this key.
  const std::string file = dir_.File("settings.xml");
  const std::string xml =
      "<vantry><app><sec><k\xEF\xBF\xBD>stored</k\xEF\xBF\xBD></sec></app></vantry>";
  WriteFile(file, xml);
  ComPtr<_cVantry> store = CreateStore();
  ASSERT_TRUE(store);
  Text path(file), app("app"), sec("sec"), fallback("fallback"), good("good");
  VARIANT_BOOL opened = VARIANT_FALSE;
  ASSERT_EQ(store->OpenXMLFile(path.bstr, VARIANT_FALSE, &opened), S_OK);
  for (const std::u16string& bad : lone) {
    // With its lone surrogate replaced by U+FFFD, the key would match the one in the file and the
    // read would return "stored". The value is spoiled in the same way, so the two saves below
    // test a bad name with a good value and a good name with a bad value.
    Variant key = WideText(u"k" + bad), value = WideText(u"v" + bad);
    BSTR read = nullptr;
    EXPECT_EQ(store->GetSetting(app.bstr, sec.bstr, key.get()->bstrVal, fallback.bstr, &read),
              S_OK);
    EXPECT_EQ(ToUtf8(read), "");
    SysFreeString(read);
    EXPECT_EQ(store->SaveSetting(app.bstr, sec.bstr, key.get()->bstrVal, good.bstr), S_OK);
    EXPECT_EQ(store->SaveSetting(app.bstr, sec.bstr, good.bstr, value.get()->bstrVal), S_OK);

    std::vector<Variant> get_args = Texts({"app", "sec"});
    get_args.push_back(WideText(u"k" + bad));
    Variant got;
    EXPECT_EQ(Call(store.get(), DISPID_VANTRY_GETSETTING, get_args, got.get()), S_OK);
    EXPECT_EQ(ToUtf8(got.get()->bstrVal), "");
    std::vector<Variant> save_args = Texts({"app", "sec", "good"});
    save_args.push_back(WideText(u"v" + bad));
    Variant none;
    EXPECT_EQ(Call(store.get(), DISPID_VANTRY_SAVESETTING, save_args, none.get()), S_OK);
  }
  // Both write routes returned S_OK for both surrogates, so only the unchanged file shows that
  // nothing was stored.
  EXPECT_EQ(ReadFile(file), xml) << "a write reached the file";

  // A default that is not sound text gives the empty text, for a key that exists as for one that
  // does not; a sound one comes back unit for unit for a missing key.
  Text stored("k\xEF\xBF\xBD"), missing("missing");
  for (const std::u16string& bad : lone) {
    Variant bad_default = WideText(u"d" + bad);
    // For the existing key a sound default would not matter and the stored text would come back.
    // The bad default empties that result as well.
    for (BSTR name : {stored.bstr, missing.bstr}) {
      BSTR read = nullptr;
      EXPECT_EQ(store->GetSetting(app.bstr, sec.bstr, name, bad_default.get()->bstrVal, &read),
                S_OK);
      EXPECT_EQ(SysStringLen(read), 0u);
      SysFreeString(read);
    }
  }
  // The text is four units long: "d", two for the emoji and one for "é". Comparing units over the
  // returned length would reveal a pair that was split or a character that was replaced.
  const std::u16string sound = u"d\U0001F600\u00E9";
  Variant sound_default = WideText(sound);
  BSTR read = nullptr;
  EXPECT_EQ(
      store->GetSetting(app.bstr, sec.bstr, missing.bstr, sound_default.get()->bstrVal, &read),
      S_OK);
  EXPECT_EQ(std::u16string(read, SysStringLen(read)), sound);
  SysFreeString(read);
}

}  // namespace
}  // namespace vantry::testing
