// The resource script language: texts and their escapes, the blocks, and errors that name the
// script line; plus the vantry_rescomp tool failing a build step on a bad script.
#include "platform/resources/script_compiler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/resources/resource_blob.h"
#include "platform/resources/version_block.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::resources {
namespace {

// Compiles `script` as if read from "/scripts/test.rc" and decodes the result.
std::vector<Resource> Compile(const std::string& script, std::string& blob) {
  // The blob goes to the caller because the decoded entries point into it. A local string here
  // would leave their data dangling, and so would changing the caller's string while the entries
  // are in use.
  blob = CompileScript(script, "/scripts/test.rc");
  return DecodeResources(blob, "test");
}

TEST(ResourceScript, TextsResolveEscapesAndJoinAdjacentTexts) {
  const struct {
    std::string written, text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("say \"hi\" \\ back")", "say \"hi\" \\ back"},
      {R"("a\nb\tc\rd")", "a\nb\tc\rd"},
      {R"("\x41\x7a")", "Az"},
      {R"("\xC3\xA9")", "\xC3\xA9"},  // bytes that form UTF-8 together
      {R"("\u00e9\u20AC\u0041")",
       "\xC3\xA9\xE2\x82\xAC"
       "A"},
      {"\"caf\xC3\xA9 direct\"", "caf\xC3\xA9 direct"},
      {R"("one " "two" "")", "one two"},
      {R"("# and // stay")", "# and // stay"},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Declared before the entries, so it is destroyed after them.
    std::string blob;
    const auto entries = Compile("STRINGTABLE 1033 {\n  5 " + c.written + "\n}\n", blob);
    // Adjacent texts have to end up in one resource, not in one each, and the index below needs
    // the entry to exist.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, c.text);
  }
}

TEST(ResourceScript, BlocksBecomeResourcesInOrder) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vantry_rescomp_" + std::to_string(::getpid()));
  // The extra folder shows that "lib/x.tlb" is resolved from the script's folder and not from the
  // working directory.
  std::filesystem::create_directories(dir / "lib");
  // The length is given because the bytes begin with a zero, where a plain C string would end. The
  // final \0 is one of the 10 bytes.
  const std::string typelib("\0\1binary\xFF\0", 10);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // script is compiled.
  std::ofstream(dir / "lib" / "x.tlb", std::ios::binary) << typelib;
  const std::string script = R"(# a comment
STRINGTABLE 0x409 {   // hex numbers too
  20000 "first"
  20001 "second"
}
VERSIONINFO 1 1033 {
  FILEVERSION 1.0.0.0
  PRODUCTVERSION 1.0.65535.0
  FILETYPE DLL
  TRANSLATION "040904B0"
  VALUE "ProductName" "Vantry"
  VALUE "OLESelfRegister" ""
}
TYPELIB 1 0 "lib/x.tlb"
)";
  // No module.rc is written: the path supplies the folder for relative names and the name for
  // messages, while the text is passed directly.
  const std::string blob = CompileScript(script, (dir / "module.rc").string());
  const auto entries = DecodeResources(blob, "test");
  // The folder can go before the checks, as the blob already holds a copy of the file's bytes.
  std::filesystem::remove_all(dir);

  // Two texts, the version block and the type library.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].type, "STRING");
  EXPECT_EQ(entries[0].id, 20000u);
  // The script wrote this language as 0x409.
  EXPECT_EQ(entries[0].language, 1033u);
  EXPECT_EQ(entries[1].data, "second");
  EXPECT_EQ(entries[2].type, "VERSION");
  const VersionBlock version = DecodeVersionBlock(entries[2].data);
  // 65535 is the largest value a part can hold; the error cases below show 65536 being refused.
  EXPECT_EQ(version.product_version, (std::array<std::uint16_t, 4>{1, 0, 65535, 0}));
  EXPECT_EQ(version.file_type, FileType::kDynamicLibrary);
  EXPECT_EQ(version.Translation(), "040904B0");
  const std::vector<std::pair<std::string, std::string>> strings = {{"ProductName", "Vantry"},
                                                                    {"OLESelfRegister", ""}};
  // Covers the order of the entries and that an empty value is kept.
  EXPECT_EQ(version.strings, strings);
  EXPECT_EQ(entries[3].type, "TYPELIB");
  EXPECT_EQ(entries[3].language, 0u);
  // Both sides carry their length, so the zero bytes at the start and the end are compared too.
  EXPECT_EQ(entries[3].data, typelib);
}

// The form the Windows build's resource compiler reads gives the same resources as ours.
TEST(ResourceScript, WindowsFormGivesTheSameResources) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vantry_rescomp_win_" + std::to_string(::getpid()));
  // The folder has a different name from the one in the test above, so removing one does not touch
  // the other.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "x.tlb", std::ios::binary) << "tlb";
  const std::string ours = R"(STRINGTABLE 1033 {
  20000 "first"
  20001 "second"
}
STRINGTABLE 1031 {
  20000 "erste"
}
VERSIONINFO 1 1033 {
  FILEVERSION 1.0.0.0
  PRODUCTVERSION 1.2.3.4
  FILETYPE DLL
  TRANSLATION "040904B0"
  VALUE "ProductName" "Vantry"
  VALUE "OLESelfRegister" ""
}
TYPELIB 1 0 "x.tlb"
)";
  // Deliberately mixed: with and without commas, BEGIN and braces, decimal and hex. LANGUAGE 7, 1
  // is 1031 and LANGUAGE 0, 0 is the neutral 0 of the other script. The flags, the system and the
  // subtype have no field in the version block, so they must leave no trace in the result.
  const std::string windows = R"(// comments as the preprocessor allows them
LANGUAGE 9, 1
STRINGTABLE
BEGIN
  20000, "first"
  20001 "second"
END
LANGUAGE 7, 1
STRINGTABLE { 20000, "erste" }
LANGUAGE 0x9, 0x1
1 VERSIONINFO
FILEVERSION 1,0,0,0
PRODUCTVERSION 1,2,3,4
FILEFLAGSMASK 0x3F
FILEFLAGS 0
FILEOS 0x4
FILETYPE 0x2
FILESUBTYPE 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "ProductName", "Vantry"
      VALUE "OLESelfRegister", ""
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
LANGUAGE 0, 0
1 TYPELIB "x.tlb"
)";
  // The two scripts get different names, so equal blobs also show that the name does not enter the
  // result.
  const std::string expected = CompileScript(ours, (dir / "ours.rc").string());
  const std::string actual = CompileScript(windows, (dir / "windows.rc").string());
  std::filesystem::remove_all(dir);
  // The whole blobs are compared byte for byte, so the order of the resources has to agree as well
  // as their contents.
  EXPECT_EQ(actual, expected);
}

TEST(ResourceScript, ErrorsNameTheScriptAndLine) {
  const std::string version_head = "VERSIONINFO 1 1033 {\n  FILEVERSION 1.0.0.0\n";
  // Supplies the other required statements and the closing brace, so that the version under test
  // is what stops the script.
  const std::string version_rest =
      "  PRODUCTVERSION 1.0.0.0\n  FILETYPE DLL\n  TRANSLATION \"040904B0\"\n}\n";
  const struct {
    std::string script, message;
  } cases[] = {
      {"STRINGTABLE 1033 {\n  1 \"open\n}\n", "test.rc:2: unterminated text"},
      {"STRINGTABLE 1033 {\n  1 \"a\\qb\"\n}\n", "test.rc:2: unknown escape '\\q'"},
      {"STRINGTABLE 1033 {\n\n  1 \"\\x4\"\n}\n", "test.rc:3: \\x needs 2 hex digits"},
      {"STRINGTABLE 1033 {\n  1 \"\\u12\"\n}\n", "test.rc:2: \\u needs 4 hex digits"},
      {"STRINGTABLE 1033 {\n  1 \"\\uD800\"\n}\n", "test.rc:2: \\u escape names a surrogate"},
      {"STRINGTABLE 1033 {\n  1 \"\\xFF\"\n}\n", "test.rc:2: text is not valid UTF-8"},
      {"STRINGTABLE 1033 {\n  1 \"caf\xE9\"\n}\n", "test.rc:2: text is not valid UTF-8"},
      {"STRINGTABLE 1033 {\n  1 @\n}\n", "test.rc:2: unexpected character '@'"},
      {"STRINGS 1033 {\n}\n", "test.rc:1: unknown block 'STRINGS'"},
      {"STRINGTABLE 1033 {\n  1 \"a\"\n", "test.rc:3: expected a string id or '}', found the end"},
      {"STRINGTABLE 1033 {\n  1\n}\n", "test.rc:3: expected a quoted text, found '}'"},
      {"STRINGTABLE 1033 \n  1 \"a\"\n}\n", "test.rc:2: expected '{', found '1'"},
      {"STRINGTABLE 70000 {\n}\n", "test.rc:1: '70000' is not a number from 0 to 65535"},
      {"STRINGTABLE 1033 {\n  4294967296 \"a\"\n}\n",
       "test.rc:2: '4294967296' is not a number from 0 to 4294967295"},
      {"STRINGTABLE 1033 {\n  -1 \"a\"\n}\n", "test.rc:2: unexpected character '-'"},
      {"STRINGTABLE 1033 {\n  1 \"a\"\n}\nSTRINGTABLE 1033 {\n  1 \"b\"\n}\n",
       "test.rc:5: STRING 1 in language 1033 declared twice"},
      {version_head + "  FILETYPE DLL\n  TRANSLATION \"040904B0\"\n}\n",
       "test.rc:1: VERSIONINFO lacks PRODUCTVERSION"},
      {version_head + "  FILEVERSION 1.0.0.1\n" + version_rest,
       "test.rc:3: FILEVERSION given twice"},
      {"VERSIONINFO 1 1033 {\n  FILEVERSION 1.0.0\n" + version_rest,
       "test.rc:2: '1.0.0' is not a version a.b.c.d"},
      {"VERSIONINFO 1 1033 {\n  FILEVERSION 1.0.0.0.0\n" + version_rest,
       "test.rc:2: '1.0.0.0.0' is not a version"},
      {"VERSIONINFO 1 1033 {\n  FILEVERSION 1.65536.0.0\n" + version_rest,
       "test.rc:2: '1.65536.0.0' is not a version"},
      {version_head + "  FILETYPE EXE\n", "test.rc:3: unknown file type 'EXE' (APP or DLL)"},
      {version_head + "  TRANSLATION \"0409\"\n", "test.rc:3: translation \"0409\" is not eight"},
      {version_head + "  TRANSLATION \"0409Z4B0\"\n", "test.rc:3: translation \"0409Z4B0\""},
      {version_head + "  VALUE \"A\" \"1\"\n  VALUE \"A\" \"2\"\n",
       "test.rc:4: VALUE \"A\" given twice"},
      {version_head + "  LANGUAGE 1\n", "test.rc:3: unknown version statement 'LANGUAGE'"},
      {"LANGUAGE 1024, 1\n", "test.rc:1: language out of range"},
      {"1 ICON \"x.ico\"\n", "test.rc:1: unknown resource type 'ICON'"},
      {"1 VERSIONINFO\nFILEVERSION 1,0,0,0\nFILETYPE 3\n", "test.rc:3: unknown file type (1"},
      {"1 VERSIONINFO\nFILEVERSION 1,0,0,0\nFILETYPE 2\nBEGIN\nEND\n",
       "test.rc:1: VERSIONINFO lacks PRODUCTVERSION"},
      {"1 VERSIONINFO\nFILEVERSION 1,0,0,0\nPRODUCTVERSION 1,0,0,0\nFILETYPE 2\nBEGIN\nEND\n",
       "test.rc:1: VERSIONINFO lacks StringFileInfo or VarFileInfo"},
      {"1 VERSIONINFO FILEVERSION 1,0,0,0 PRODUCTVERSION 1,0,0,0 FILETYPE 2\nBEGIN\n"
       "BLOCK \"StringFileInfo\" BEGIN BLOCK \"040904B0\" BEGIN END END\n"
       "BLOCK \"VarFileInfo\" BEGIN VALUE \"Translation\", 0x407, 1200 END\nEND\n",
       "test.rc:4: the translation differs from the string table's \"040904B0\""},
      {"\nTYPELIB 1 0 \"missing.tlb\"\n",
       "test.rc:2: File not found: cannot read '/scripts/missing.tlb' (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      CompileScript(c.script, "/scripts/test.rc");
      // Reached when the script compiled without an error. The exception checks are then skipped,
      // so this line has to report the case.
      ADD_FAILURE() << "accepted";
    } catch (const runtime::RaisedError& error) {
      // The number is the same for all cases, even for the type library that cannot be read,
      // because EmbedTypeLib turns that into a script error.
      EXPECT_EQ(error.Number, runtime::kInvalidProcedureCall);
      // rfind with position 0 tries the start alone, which makes this a prefix test. A case can
      // therefore stop early: "found the end" matches "found the end of the script".
      EXPECT_EQ(error.Description.rfind("/scripts/" + c.message, 0), 0u) << error.Description;
    }
  }
}

TEST(ResourceCompilerTool, BadScriptFailsTheStepAndWritesNothing) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vantry_rescomp_tool_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bad.rc") << "STRINGTABLE 1033 {\n  1 \"unterminated\n}\n";
  std::ofstream(dir / "good.rc") << "STRINGTABLE 1033 {\n  1 \"fine\"\n}\n";
  // Runs the tool on one script with the output file named after it, and returns the exit code.
  // The tool's error output goes to a file that each run overwrites.
  const auto run = [&](const std::string& script) {
    // The single quotes keep paths with blanks together when the shell splits the command.
    const std::string command = std::string(VANTRY_RESCOMP) + " '" + (dir / script).string() +
                                "' '" + (dir / (script + ".bin")).string() + "' 2>'" +
                                (dir / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    // system returns a wait status, not the exit code. A tool ended by a signal has no exit code
    // and gives -1, which matches neither expected value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("bad.rc"), 1);
  // A leftover output file could make a build take the failed step for done.
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.rc.bin"));
  // Has to be read before the run with the good script, which replaces the file.
  std::ifstream stderr_file(dir / "stderr");
  std::string message;
  std::getline(stderr_file, message);
  // The whole first line is compared: the tool's name, then the path as it was given on the
  // command line, the line and the reason.
  EXPECT_EQ(message, "vantry_rescomp: " + (dir / "bad.rc").string() + ":2: unterminated text");
  // The good script shows that the failure above came from the script and not from the way the
  // tool is called.
  EXPECT_EQ(run("good.rc"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "good.rc.bin"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantry::resources
