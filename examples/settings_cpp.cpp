// A C++ client of the Vantry settings store through vantry/settings.hpp: std::string in and out,
// failures as vantry::ComError with the component's status, source and description. Opens (or
// creates) the settings file named on the command line, writes two values, reads them back with a
// default for a missing key, then shows a failed open. Register Vantry.so first:
// comtool register <libdir>/vantry/Vantry.so.
//
// Usage: settings_cpp FILE     Exit status 0 when every step behaved as shown, 1 otherwise.
#include <cstdio>
#include <string>

#include "vantry/settings.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  CoInitialize(nullptr);
  int status = 1;
  try {
    vantry::Settings settings;  // CreateInstance<_cVantry>("Vantry.cVantry")
    settings.OpenXMLFile(argv[1]);
    settings.SaveSetting("MyApp", "Window", "Left", "120");
    settings.SaveSetting("MyApp", "Window", "Title", "Caf\u00e9 & <Co>");
    std::printf("window/left = %s\n", settings.GetSetting("myapp", "window", "left", "0").c_str());
    std::printf("WINDOW/Title = %s\n", settings.GetSetting("MyApp", "WINDOW", "Title").c_str());
    std::printf("Window/Top = %s\n",
                settings.GetSetting("MyApp", "Window", "Top", "80 (default)").c_str());
    try {
      settings.OpenXMLFile("no-such-settings.xml", /*create=*/false);
    } catch (const vantry::ComError& error) {
      // what() is the whole line; status(), source() and description() the parts.
      std::printf("OpenXMLFile of a missing file failed: %s\n", error.what());
      if (error.status() == static_cast<HRESULT>(0x800A0035)) status = 0;
    }
  } catch (const vantry::ComError& error) {
    std::printf("failed: %s\n", error.what());
  }
  CoUninitialize();
  return status;
}
