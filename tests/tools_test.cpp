// The shell tools as a person runs them: the built vantry and comtool programs with a registry of
// the test's own, checked by exit status, standard output and the one line on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/component_fixture.h"
#include "tests/testing/file_size_limit.h"

namespace vantry::testing {
namespace {

const std::string kVantry = VANTRY_TOOL;
const std::string kComtool = COMTOOL_TOOL;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ShellTools : public ComponentTest {
 protected:
  Outcome Run(const std::string& program, const std::vector<std::string>& args) {
    std::string command = Quoted(program);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    const std::string out = dir_.File("stdout"), err = dir_.File("stderr");
    const int raw = std::system((command + " >" + Quoted(out) + " 2>" + Quoted(err)).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  }

  void Register() { ASSERT_EQ(Run(kComtool, {"register", kVantryModule}).status, 0); }
};

// One line on standard error, starting with the tool's name and the status.
void ExpectOneErrorLine(const Outcome& outcome, const std::string& start) {
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.rfind(start, 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

TEST_F(ShellTools, SetThenGetRoundTripsThroughTheFile) {
  Register();
  const std::string file = dir_.File("settings.xml");
  Outcome set = Run(kVantry, {"set", file, "MyApp", "Window", "Left", "12 0"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  EXPECT_NE(ReadFile(file).find("<left>12 0</left>"), std::string::npos);

  const struct {
    std::vector<std::string> args;
    std::string out;
  } gets[] = {
      {{"get", file, "myapp", "WINDOW", " left"}, "12 0\n"},
      {{"get", file, "MyApp", "Window", "Top"}, "\n"},
      {{"get", file, "MyApp", "Window", "Top", "7"}, "7\n"},
  };
  for (const auto& get : gets) {
    SCOPED_TRACE(get.args[4]);
    const Outcome outcome = Run(kVantry, get.args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, get.out);
  }
}

TEST_F(ShellTools, FailuresGiveOneLineWithStatusSourceDescriptionAndFile) {
  Register();
  const std::string missing = dir_.File("missing.xml");
  Outcome outcome = Run(kVantry, {"get", missing, "a", "b", "c"});
  ExpectOneErrorLine(outcome, "vantry: 0x800A0035 ");
  EXPECT_NE(outcome.err.find(missing), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(missing));  // get never creates

  const std::string malformed = dir_.File("malformed.xml");
  WriteFile(malformed, "<vantry>");
  outcome = Run(kVantry, {"get", malformed, "a", "b", "c"});
  ExpectOneErrorLine(outcome, "vantry: 0x");
  EXPECT_NE(outcome.err.find("XMLFilename:"), std::string::npos);

  outcome = Run(kVantry, {"set", dir_.File("no folder/x.xml"), "a", "b", "c", "v"});
  ExpectOneErrorLine(outcome, "vantry: 0x");
}

TEST_F(ShellTools, SetFailsWhenTheValueDidNotLand) {
  Register();
  const std::string file = dir_.File("full.xml");
  ASSERT_EQ(Run(kVantry, {"set", file, "a", "b", "c", "small"}).status, 0);
  Outcome outcome;
  {
    FileSizeLimit disk_full(1024);  // the tool inherits it: its save fails as on a full disk
    outcome = Run(kVantry, {"set", file, "a", "b", "c", std::string(4000, 'v')});
  }
  ExpectOneErrorLine(outcome, "vantry: 0x80004005 ");
  EXPECT_NE(outcome.err.find("not saved to " + file), std::string::npos) << outcome.err;
  EXPECT_EQ(Run(kVantry, {"get", file, "a", "b", "c"}).out, "small\n");
}

// What a tool prints is its result: output that could not be written is a failure.
TEST_F(ShellTools, UnwritableOutputIsAFailure) {
  Register();
  const std::string file = dir_.File("settings.xml");
  ASSERT_EQ(Run(kVantry, {"set", file, "a", "b", "c", "value"}).status, 0);
  const struct {
    std::string program;
    std::vector<std::string> args;
  } runs[] = {
      {kVantry, {"get", file, "a", "b", "c"}},
      {kComtool, {"typelib", kVantryModule}},
      {kComtool, {"resources", kVantryModule}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args[0]);
    std::string command = Quoted(run.program);
    for (const std::string& arg : run.args) command += " " + Quoted(arg);
    const std::string err = dir_.File("stderr");
    const int raw = std::system((command + " >/dev/full 2>" + Quoted(err)).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(ReadFile(err).find("standard output"), std::string::npos) << ReadFile(err);
  }
}

TEST_F(ShellTools, UnregisteredComponentIsReportedWithTheRegistry) {
  const Outcome outcome = Run(kVantry, {"get", dir_.File("x.xml"), "a", "b", "c"});
  ExpectOneErrorLine(outcome, "vantry: 0x800401F3 Vantry.cVantry: not registered in ");
  EXPECT_NE(outcome.err.find(registry_), std::string::npos);
}

TEST_F(ShellTools, UsageErrorsExitTwoAndHelpExplains) {
  const std::vector<std::vector<std::string>> bad = {
      {}, {"get"}, {"get", "f", "a", "b"}, {"set", "f", "a", "b", "c"}, {"remove", "f"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " with " + std::to_string(args.size()));
    const Outcome outcome = Run(kVantry, args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("Usage:"), std::string::npos);
  }
  const Outcome help = Run(kVantry, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* topic : {"vantry get FILE", "vantry set FILE", "COM_REGISTRY",
                            "comtool register", "Examples:", "Exit status"}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
  EXPECT_EQ(Run(kComtool, {}).status, 2);
  EXPECT_EQ(Run(kComtool, {"inspect", kVantryModule}).status, 2);
  EXPECT_EQ(Run(kComtool, {"--help"}).status, 0);
}

TEST_F(ShellTools, ComtoolRegistersAndShowsTheModule) {
  Outcome outcome = Run(kComtool, {"register", kVantryBaseModule});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find(registry_), std::string::npos);
  EXPECT_EQ(RegistryValue("CLSID\\{979C4B8E-1AC9-411F-BDC8-56274AE83F72}\\InprocServer32"),
            kVantryBaseModule);

  outcome = Run(kComtool, {"typelib", kVantryBaseModule});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (const char* text :
       {"uuid(5A47C69C-0FCA-4FAB-AB92-5B329C24AAFE), version(1.0), lcid(0), "
        "helpstring(\"Vantry Object Library\")",
        "library Vantry {",
        "[uuid(DB0F1CDD-FD6C-4F11-A4E9-8D24045F7729), version(1.0), hidden, dual, "
        "nonextensible, oleautomation]",
        "interface _cVantry : IDispatch {", "dispatchable", "[id(0x60030000)] HRESULT OpenXMLFile(",
        "[in, optional, defaultvalue(-1)] VARIANT_BOOL a_bCreate",
        "[in, optional, defaultvalue(\"\")] BSTR a_sDefault", "[out, retval] BSTR* GetSetting",
        "[id(0x60030002)] HRESULT SaveSetting(", "vtable slot 9",
        "[uuid(979C4B8E-1AC9-411F-BDC8-56274AE83F72), version(1.0)]", "coclass cVantry {",
        "[default] interface _cVantry;"}) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  }

  outcome = Run(kComtool, {"resources", kVantryBaseModule});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (const char* text :
       {"20002  \"The OpenXMLFile method must be called before calling this "
        "method.\"",
        "TRANSLATION     040904B0", "FILEVERSION     1.0.0.0", "InternalName      \"VantryBase\"",
        "OriginalFilename  \"VantryBase.so\"", "OLESelfRegister   \"\"", "TYPELIB 1, language 0"}) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  }

  outcome = Run(kComtool, {"unregister", kVantryBaseModule});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(RegistryValue("Vantry.cVantry\\CLSID"), "<missing>");

  outcome = Run(kComtool, {"register", dir_.File("none.so")});
  ExpectOneErrorLine(outcome, "comtool: 0x800401F8 ");
}

// Registration in the user's and the machine-wide file, as comtool lists and removes it.
TEST_F(ShellTools, ComtoolKeepsEachRegistryFileApart) {
  const std::string system = dir_.File("system-registry");
  ::setenv("COM_SYSTEM_REGISTRY", system.c_str(), 1);
  ASSERT_EQ(Run(kComtool, {"register", "--system", kVantryModule}).status, 0);
  ASSERT_EQ(Run(kComtool, {"register", kVantryBaseModule}).status, 0);
  Outcome list = Run(kComtool, {"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("user registry " + registry_ +
                          ":\n  Vantry.cVantry {979C4B8E-1AC9-"
                          "411F-BDC8-56274AE83F72} " +
                          kVantryBaseModule + "\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("system registry " + system + ":\n  Vantry.cVantry {979C4B8E-"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find(kVantryModule + " (hidden by the user's registration)"),
            std::string::npos)
      << list.out;

  // Only registrations that name the file go, and only from the file asked for.
  Outcome outcome = Run(kComtool, {"unregister", kVantryModule});
  ExpectOneErrorLine(outcome, "comtool: nothing to unregister: no class in " + registry_);
  EXPECT_EQ(RegistryValue("CLSID\\{979C4B8E-1AC9-411F-BDC8-56274AE83F72}\\InprocServer32"),
            kVantryBaseModule);
  EXPECT_EQ(Run(kComtool, {"unregister", kVantryBaseModule}).status, 0);

  // The machine-wide registration serves a user who has none.
  const std::string file = dir_.File("s.xml");
  outcome = Run(kVantry, {"set", file, "a", "b", "c", "v"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(Run(kVantry, {"get", file, "a", "b", "c"}).out, "v\n");

  EXPECT_EQ(Run(kComtool, {"unregister", "--system", kVantryModule}).status, 0);
  outcome = Run(kVantry, {"get", file, "a", "b", "c"});
  ExpectOneErrorLine(outcome, "vantry: 0x800401F3 Vantry.cVantry: not registered in " + registry_ +
                                  " or " + system);
  EXPECT_NE(outcome.err.find("comtool register " + kVantryModule), std::string::npos)
      << "the hint names the module's real path: " << outcome.err;
  ::unsetenv("COM_SYSTEM_REGISTRY");
}

TEST_F(ShellTools, ComtoolFailuresNameTheFileAndTheCause) {
  { std::ofstream(registry_) << "[a]\nnot a registry\n"; }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"register", kVantryModule}, {"list"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome outcome = Run(kComtool, args);
    ExpectOneErrorLine(
        outcome, "comtool: 0x80040150 component registry " + registry_ + ": is damaged: line 2 ");
  }
  EXPECT_EQ(ReadFile(registry_), "[a]\nnot a registry\n");
}

}  // namespace
}  // namespace vantry::testing
