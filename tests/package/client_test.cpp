// The installed C++ client helpers (vantry/client.hpp, vantry/settings.hpp): reference counting
// and BSTR ownership on small fakes, and the settings store reached through them with its failures
// as ComError carrying the component's error information.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/component_fixture.h"
#include "vantry/client.hpp"
#include "vantry/settings.hpp"

namespace vantry {
namespace {

using namespace std::string_literals;
using testing::ComponentTest;
using testing::kVantryModule;
using testing::ReadFile;
using testing::RegisterModule;
using testing::WriteFile;

// The references of a CountedObject and whether it is freed, kept outside it so that they can be
// read after it is gone.
struct Tally {
  ULONG references = 1;  // the creator's reference
  bool freed = false;
};

// An object that counts its references and says when it is freed.
class CountedObject final : public IUnknown {
 public:
  explicit CountedObject(Tally* tally) : tally_(tally) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++tally_->references; }
  ULONG Release() override {
    const ULONG left = --tally_->references;
    if (left == 0) {
      tally_->freed = true;
      delete this;
    }
    return left;
  }

 private:
  ~CountedObject() = default;
  Tally* tally_;
};

TEST(ClientComPtr, EveryOwnerHoldsOneReferenceAndTheLastFreesTheObject) {
  Tally tally;
  auto* object = new CountedObject(&tally);
  {
    auto first = ComPtr<IUnknown>::Attach(object);  // takes the creator's reference
    EXPECT_EQ(tally.references, 1u);
    ComPtr<IUnknown> copy = first;
    EXPECT_EQ(tally.references, 2u);
    ComPtr<IUnknown> moved = std::move(copy);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from pointer is empty
    EXPECT_EQ(tally.references, 2u);
    ComPtr<IUnknown> shared(object);  // adds a reference of its own
    EXPECT_EQ(tally.references, 3u);
    shared = moved;  // same object: no count change
    EXPECT_EQ(tally.references, 3u);
    shared = nullptr;
    EXPECT_EQ(tally.references, 2u);
    ComPtr<IUnknown> again = first.As<IUnknown>();
    EXPECT_EQ(again.get(), object);
    EXPECT_EQ(tally.references, 3u);
    IUnknown* raw = again.Detach();
    EXPECT_EQ(tally.references, 3u);
    raw->Release();
    EXPECT_FALSE(tally.freed);
  }
  EXPECT_TRUE(tally.freed);
}

TEST(ClientComPtr, PutReleasesTheOldReferenceAndAsReportsAMissingInterface) {
  Tally tally;
  auto holder = ComPtr<IUnknown>::Attach(new CountedObject(&tally));
  try {
    holder.As<IDispatch>();
    ADD_FAILURE() << "As<IDispatch> succeeded";
  } catch (const ComError& error) {
    EXPECT_EQ(error.status(), E_NOINTERFACE);
  }
  holder.Put();
  EXPECT_TRUE(tally.freed);
  EXPECT_FALSE(holder);
}

TEST(ClientBstr, HoldsUtf8TextAsUtf16AndOwnsItsCopy) {
  struct Case {
    std::string utf8;
    UINT code_units;
  };
  const Case cases[] = {{"", 0}, {"plain", 5}, {"Caf\u00e9", 4}, {"\U0001F600 & <x>", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const Bstr text(c.utf8);
    EXPECT_EQ(text.size(), c.code_units);
    EXPECT_EQ(text.str(), c.utf8);
    Bstr copy = text;  // NOLINT(performance-unnecessary-copy-initialization): tested
    EXPECT_EQ(copy.str(), c.utf8);
    if (c.code_units > 0) {
      EXPECT_NE(copy.get(), text.get());
    }
  }
  EXPECT_EQ(Bstr("").get(), nullptr);  // the empty text is the null BSTR
  Bstr out("old");
  *out.Put() = SysAllocString(u"new");  // the old text is freed (the sanitizer build checks)
  EXPECT_EQ(out.str(), "new");
  BSTR detached = out.Detach();
  EXPECT_EQ(out.get(), nullptr);
  EXPECT_EQ(Bstr::Attach(detached).str(), "new");
}

TEST(ClientBstr, IllFormedTextIsRefusedWithWhereItGoesWrong) {
  try {
    Bstr text(
        "ab\xFF"
        "cd");
    ADD_FAILURE() << "ill-formed UTF-8 was accepted";
  } catch (const ComError& error) {
    EXPECT_EQ(error.status(), E_INVALIDARG);
    EXPECT_NE(std::string(error.what()).find("not valid UTF-8: byte 0xFF at offset 2"),
              std::string::npos)
        << error.what();
  }
  for (const std::u16string& wide :
       {std::u16string{u'a', char16_t{0xD800}}, std::u16string{char16_t{0xDC00}, u'b'}}) {
    const Bstr text = Bstr::Attach(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
    try {
      text.str();
      ADD_FAILURE() << "an unpaired surrogate was read";
    } catch (const ComError& error) {
      EXPECT_EQ(error.status(), E_INVALIDARG);
      EXPECT_NE(std::string(error.what()).find("unpaired surrogate"), std::string::npos)
          << error.what();
    }
  }
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(Bstr(with_nul).str(), with_nul);
}

TEST(ClientComError, WhatIsTheStatusThenSourceAndDescriptionOrTheStatusMeaning) {
  EXPECT_STREQ(ComError(static_cast<HRESULT>(0x800A0035), "Vantry", "File not found").what(),
               "0x800A0035 Vantry: File not found");
  EXPECT_STREQ(ComError(E_NOINTERFACE, "", "").what(), "0x80004002 No such interface supported");
  EXPECT_STREQ(ComError(REGDB_E_CLASSNOTREG, "Cls", "").what(),
               "0x80040154 Cls: Class not registered");
  EXPECT_STREQ(ComError(static_cast<HRESULT>(0x80041234), "", "").what(), "0x80041234");
}

// A Settings owns its store: copying would share it, so only moves are allowed.
static_assert(!std::is_copy_constructible_v<Settings> && !std::is_copy_assignable_v<Settings>);
static_assert(std::is_nothrow_move_constructible_v<Settings> &&
              std::is_nothrow_move_assignable_v<Settings>);

class ClientSettings : public ComponentTest {};

TEST_F(ClientSettings, StoresAndReadsTextThroughTheComponent) {
  ASSERT_EQ(RegisterModule(kVantryModule), S_OK);
  const std::string file = dir_.File("settings.xml");
  Settings settings;
  settings.OpenXMLFile(file);
  settings.SaveSetting("MyApp", "Window", "Title", "  Caf\u00e9 & <\U0001F600>  ");
  EXPECT_EQ(settings.GetSetting(" myapp", "WINDOW", "title", "none"),
            "  Caf\u00e9 & <\U0001F600>  ");
  EXPECT_EQ(settings.GetSetting("MyApp", "Window", "Top", "80"), "80");
  EXPECT_EQ(settings.GetSetting("MyApp", "Window", "Top"), "");
  EXPECT_NE(ReadFile(file).find("<title>  Caf\u00e9 &amp; &lt;\U0001F600&gt;  </title>"),
            std::string::npos);

  // A second store over the same interface pointer sees the same open file.
  const Settings shared{ComPtr<_cVantry>(settings.get())};
  EXPECT_EQ(shared.GetSetting("myapp", "window", "title"), "  Caf\u00e9 & <\U0001F600>  ");

  // A moved store is the same store; text that is not UTF-8 is refused and writes nothing.
  Settings moved = std::move(settings);
  const std::string before = ReadFile(file);
  EXPECT_THROW(moved.SaveSetting("MyApp", "Window", "Title", "x\xC3"), ComError);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(moved.GetSetting("myapp", "window", "title"), "  Caf\u00e9 & <\U0001F600>  ");
}

TEST_F(ClientSettings, TheSecondInterfaceListsDeletesAndReportsFailedWrites) {
  ASSERT_EQ(RegisterModule(kVantryModule), S_OK);
  const std::string file = dir_.File("settings.xml");
  WriteFile(file,
            "<vantry><myapp><window><left>1</left><top>2</top><left>3</left></window>"
            "<recent/></myapp><other/></vantry>");
  Settings settings;
  settings.OpenXMLFile(file);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(settings.GetAllSettings("MyApp", "Window"), (Pairs{{"left", "1"}, {"top", "2"}}));
  EXPECT_EQ(settings.GetAllSettings("MyApp", "Nothing"), Pairs{});
  EXPECT_EQ(settings.GetSections("MyApp"), (std::vector<std::string>{"window", "recent"}));
  EXPECT_EQ(settings.GetApplications(), (std::vector<std::string>{"myapp", "other"}));
  EXPECT_TRUE(settings.HasSetting("MyApp", "Window", "Top"));
  EXPECT_FALSE(settings.HasSetting("MyApp", "Window", "Width"));

  // A refused write says why and changes nothing; a Closed store is refused too.
  const std::string before = ReadFile(file);
  try {
    settings.SetSetting("MyApp", "Window", "bad name", "x");
    ADD_FAILURE() << "the write succeeded";
  } catch (const ComError& error) {
    EXPECT_NE(error.description().find("bad name"), std::string::npos) << error.what();
  }
  EXPECT_THROW(settings.SetSetting("MyApp", "", "Window", "x"), ComError);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_THROW(Settings().SetSetting("a", "b", "c", "d"), ComError);

  // With AutoSave off nothing reaches the file until Save.
  settings.SetAutoSave(false);
  EXPECT_FALSE(settings.AutoSave());
  settings.SetSetting("MyApp", "Window", "Width", "640");
  EXPECT_TRUE(settings.DeleteSetting("MyApp", "Window", "Top"));
  EXPECT_FALSE(settings.DeleteSetting("MyApp", "Window", "Top"));
  EXPECT_EQ(ReadFile(file), before);
  settings.Save();
  Settings fresh;
  fresh.OpenXMLFile(file, false);
  EXPECT_EQ(fresh.GetSetting("myapp", "window", "width"), "640");
  EXPECT_FALSE(fresh.HasSetting("myapp", "window", "top"));
  EXPECT_TRUE(fresh.DeleteSetting("MyApp"));
  EXPECT_EQ(fresh.GetApplications(), (std::vector<std::string>{"other"}));
}

TEST_F(ClientSettings, FailedOpensThrowTheComponentsErrorAndLeaveTheStoreClosed) {
  ASSERT_EQ(RegisterModule(kVantryModule), S_OK);
  WriteFile(dir_.File("broken.xml"), "<vantry><myapp>");
  struct Case {
    std::string path;
    bool create;
    HRESULT status;  // 0: any parse error (0x8058xxxx)
    std::string source;
    std::string description_part;
  };
  const Case cases[] = {
      {dir_.File("missing.xml"), false, static_cast<HRESULT>(0x800A0035), "Vantry",
       "File not found"},
      {dir_.File("broken.xml"), true, 0, "XMLFilename", "broken.xml"},
      {dir_.File("no-folder/new.xml"), true, static_cast<HRESULT>(0x800A004C), "XMLDocument",
       "Path not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Settings settings;
    settings.OpenXMLFile(dir_.File("good.xml"));
    settings.SaveSetting("a", "b", "c", "kept");
    try {
      settings.OpenXMLFile(c.path, c.create);
      ADD_FAILURE() << "the open succeeded";
    } catch (const ComError& error) {
      if (c.status != 0) {
        EXPECT_EQ(error.status(), c.status);
      } else {
        EXPECT_EQ(static_cast<unsigned>(error.status()) >> 16, 0x8058u);
      }
      EXPECT_EQ(error.source(), c.source);
      EXPECT_NE(error.description().find(c.description_part), std::string::npos)
          << error.description();
    }
    EXPECT_EQ(settings.GetSetting("a", "b", "c", "default"), "");  // Closed
  }
}

TEST_F(ClientSettings, CreationFailuresReportTheirOwnStatusNotAnEarlierError) {
  // Error information left over from an earlier failure nobody took must not be reported.
  ComPtr<ICreateErrorInfo> stale;
  ASSERT_EQ(CreateErrorInfo(stale.Put()), S_OK);
  stale->SetSource(const_cast<LPOLESTR>(u"Stale"));
  SetErrorInfo(0, stale.As<IErrorInfo>().get());

  try {
    Settings unregistered;  // nothing is registered in this test's registry
    ADD_FAILURE() << "created an unregistered class";
  } catch (const ComError& error) {
    EXPECT_EQ(error.status(), CO_E_CLASSSTRING);
    EXPECT_NE(error.source(), "Stale");
    // Both files searched, as the vantry tool names them; the module is named once installed.
    const std::string what = error.what();
    for (const std::string& part :
         {"0x800401F3 component registry "s + registry_ + " or " +
              std::getenv("COM_SYSTEM_REGISTRY"),
          VANTRY_PROG_ID " is not registered"s, "(register the module with: comtool register "s}) {
      EXPECT_NE(what.find(part), std::string::npos) << what;
    }
  }
  ASSERT_EQ(RegisterModule(kVantryModule), S_OK);
  EXPECT_TRUE(CreateInstance<IDispatch>(VANTRY_PROG_ID));
  try {
    CreateInstance<_cVantry>("Vantry.NoSuchClass");
    ADD_FAILURE() << "created an unknown class";
  } catch (const ComError& error) {
    EXPECT_EQ(error.status(), CO_E_CLASSSTRING);
  }
}

}  // namespace
}  // namespace vantry
