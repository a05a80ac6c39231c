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
#include "tools/common/com_client.h"
#include "vantry/client.hpp"
#include "vantry/vantry.h"

namespace vantry::testing {
namespace {

using tools::Variant;

// A BSTR owned by the test.
struct Text {
  explicit Text(const std::string& utf8) : bstr(ComBstrFromUtf8(utf8.data(), utf8.size())) {}
  ~Text() { SysFreeString(bstr); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR bstr;
};

class ComponentClients : public ComponentTest {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterModule(kVantryModule), S_OK); }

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
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO ignored{};
    UINT arg_err = 0;
    const HRESULT status =
        dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result,
                         excep_info != nullptr ? excep_info : &ignored, &arg_err);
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
  const std::string value = "caf\xC3\xA9 \xF0\x9F\x98\x80 120";
  CClientReport report;
  RunCClient(file.c_str(), value.c_str(), &report);
  EXPECT_EQ(report.prog_id, S_OK);
  EXPECT_EQ(report.create, S_OK);
  EXPECT_EQ(report.open_slot, S_OK);
  EXPECT_EQ(report.opened, VARIANT_TRUE);
  EXPECT_EQ(report.save_slot, S_OK);
  EXPECT_EQ(report.get_slot, S_OK);
  EXPECT_EQ(std::string(report.value_slot), value);  // names are trimmed and case-insensitive
  EXPECT_EQ(report.save_dispatch, S_OK);
  EXPECT_EQ(report.get_dispatch, S_OK);
  EXPECT_EQ(std::string(report.value_dispatch), value + "!");
  EXPECT_EQ(report.open_dispatch, S_OK);
  EXPECT_EQ(report.opened_dispatch, VARIANT_TRUE);
  EXPECT_EQ(report.get_after_reopen, S_OK);
  EXPECT_EQ(std::string(report.value_after_reopen), value + "!");  // it reached the file
  EXPECT_EQ(report.final_references, 0u);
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
  } cases[] = {{u"OpenXMLFile", 0x60030000},
               {u"openxmlfile", 0x60030000},
               {u"GETSETTING", 0x60030001},
               {u"SaveSetting", 0x60030002}};
  for (const auto& c : cases) {
    std::u16string name = c.name;
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    EXPECT_EQ(store->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
  std::u16string unknown = u"Close";
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  EXPECT_EQ(store->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(store->GetIDsOfNames(IID__cVantry, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
  DISPPARAMS no_args{nullptr, nullptr, 0, 0};
  EXPECT_EQ(store->Invoke(DISPID_VANTRY_GETSETTING, IID__cVantry, 0, DISPATCH_METHOD, &no_args,
                          nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);

  UINT count = 0;
  EXPECT_EQ(store->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> type_info;
  ASSERT_EQ(store->GetTypeInfo(0, 0, type_info.Put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(type_info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID__cVantry));
  type_info->ReleaseTypeAttr(attr);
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
    VARIANT_BOOL opened = VARIANT_TRUE;
    EXPECT_EQ(store->OpenXMLFile(file.bstr, c.create, &opened), expected);
    EXPECT_EQ(opened, VARIANT_FALSE);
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
    EXPECT_EQ(store->GetSetting(name.bstr, name.bstr, name.bstr, fallback.bstr, &value), S_OK);
    EXPECT_EQ(ToUtf8(value), "");
    SysFreeString(value);
  }
}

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

// A VT_BSTR variant holding UTF-16 `text` as it is, well-formed or not.
Variant WideText(const std::u16string& text) {
  Variant v;
  v.get()->vt = VT_BSTR;
  v.get()->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

std::u16string Wide(const std::string& utf8) {
  const Bstr text(utf8);
  return std::u16string(text.get(), text.size());
}

TEST_F(ComponentClients, TextThatIsNotUtf16IsRefusedNotRepaired) {
  const std::u16string folder = Wide(dir_.File(""));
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
    args.push_back(std::move(name));
    Variant result;
    EXCEPINFO excep{};
    EXPECT_EQ(Call(store.get(), DISPID_VANTRY_OPENXMLFILE, args, result.get(), &excep),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, static_cast<HRESULT>(0x800A0005));
    EXPECT_EQ(ToUtf8(excep.bstrSource), "OpenXMLFile");
    tools::ErrorFromExcepInfo(DISP_E_EXCEPTION, excep);  // frees the texts
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("a", 0), std::string::npos)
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
  EXPECT_EQ(ReadFile(file), xml) << "a write reached the file";
}

}  // namespace
}  // namespace vantry::testing
