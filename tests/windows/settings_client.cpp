// A C++ client on Windows through vantry/settings.hpp and vantry/client.hpp over ole32 and
// oleaut32: settings round trips in UTF-8 (non-ASCII, an astral character, an embedded NUL),
// the listing and deletion members, text that is not well-formed refused with E_INVALIDARG
// both ways, the component's error as ComError, and the not-registered message naming regsvr32.
//   settings_client FOLDER    (exit 0 when every check holds; each failure printed)
#include <cstdio>
#include <string>

#include "vantry/settings.hpp"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::printf("FAILED: %s\n", what);
  ++failures;
}

// Whether `action` throws a ComError with `status` whose what() holds `words`.
template <class Action>
bool Throws(Action action, HRESULT status, const std::string& words) {
  try {
    action();
  } catch (const vantry::ComError& error) {
    if (error.status() == status && std::string(error.what()).find(words) != std::string::npos) {
      return true;
    }
    std::printf("  got: %s\n", error.what());
  }
  return false;
}

void CheckSettings(const std::string& folder) {
  vantry::Settings settings;
  settings.OpenXMLFile(folder + "\\settings-hpp.xml");
  const std::string value = "Caf\u00e9 \u4e2d\u6587 \U0001F600 & <x>";
  settings.SetSetting("App", "Section", "Key", value);
  Check(settings.GetSetting("app", "SECTION", "key") == value, "non-ASCII text round trips");
  Check(settings.GetSetting("App", "Section", "Missing", "fallback") == "fallback",
        "the default of a missing key");
  Check(settings.HasSetting("App", "Section", "Key"), "HasSetting");
  const auto all = settings.GetAllSettings("App", "Section");
  // Names are stored in lower case.
  Check(all.size() == 1 && all[0].first == "key" && all[0].second == value, "GetAllSettings");
  Check(settings.GetSections("App") == std::vector<std::string>{"section"}, "GetSections");
  Check(settings.DeleteSetting("App", "Section", "Key") &&
            !settings.HasSetting("App", "Section", "Key"),
        "DeleteSetting");
  Check(Throws([&] { settings.SetSetting("App", "Section", "Bad", "\xFF"); }, E_INVALIDARG,
               "ComUtf8ToBstr: The text is not valid UTF-8"),
        "ill-formed UTF-8 is refused before the call");
  Check(Throws([&] { settings.OpenXMLFile(folder + "\\missing.xml", false); },
               static_cast<HRESULT>(0x800A0035), "Vantry: File not found"),
        "the component's error reaches the caller as ComError");
}

void CheckText() {
  const std::string with_nul("a\0b", 3);
  const vantry::Bstr text(with_nul);
  Check(text.size() == 3 && text.str() == with_nul, "an embedded NUL is kept both ways");
  Check(vantry::Bstr("").get() == nullptr && vantry::Bstr().str().empty(),
        "the empty text is the null BSTR");
  const OLECHAR lone[] = {0xD800, 'x', 0};
  const vantry::Bstr unpaired = vantry::Bstr::Attach(SysAllocString(lone));
  Check(Throws([&] { (void)unpaired.str(); }, E_INVALIDARG, "ComUtf8FromBstr"),
        "an unpaired surrogate is refused");
}

void CheckNotRegistered() {
  Check(Throws([] { vantry::CreateInstance<IDispatch>("Vantry.NoSuchClass"); }, CO_E_CLASSSTRING,
               "register the module with: regsvr32 MODULE.dll"),
        "an unknown class names the Windows registration");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: settings_client FOLDER\n");
    return 2;
  }
  CoInitialize(nullptr);
  try {
    CheckSettings(argv[1]);
    CheckText();
    CheckNotRegistered();
  } catch (const vantry::ComError& error) {
    std::printf("FAILED: %s\n", error.what());
    ++failures;
  }
  CoUninitialize();
  std::printf("RESULT: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
