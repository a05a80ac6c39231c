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
  // Nothing has to exist at this path: it supplies the name in messages and the folder for
  // relative files, and the scripts passed here embed none. The caller owns the blob, so it
  // outlives the returned entries even if these refer into it.
  blob = CompileScript(script, "/scripts/test.rc");
  return DecodeResources(blob, "test");
}

// Each case becomes the only entry of a one-string table, so the decoded data shows exactly what
// the written form turned into.
TEST(ResourceScript, TextsResolveEscapesAndJoinAdjacentTexts) {
  // `written` is script source, mostly in raw literals so that the backslashes reach the lexer;
  // `text` is the expected bytes after C++ has resolved its own escapes.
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
    std::string blob;
    const auto entries = Compile("STRINGTABLE\nBEGIN\n  5, " + c.written + "\nEND\n", blob);
    // Stops before entries[0] is read from an empty vector. The "" case relies on it too: an empty
    // text must still yield an entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, c.text);
  }
}

TEST(ResourceScript, BlocksBecomeResourcesInOrder) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir =
      std::filesystem::temp_directory_path() / ("vantry_rescomp_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "lib");
  // The length is given because the literal starts with a NUL and would otherwise give an empty
  // string: 2 bytes, "binary", then 2 more make 10.
  const std::string typelib("\0\1binary\xFF\0", 10);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before CompileScript reads it.
  std::ofstream(dir / "lib" / "x.tlb", std::ios::binary) << typelib;
  // Mixes the permitted spellings on purpose: with and without a comma after the id, BEGIN and
  // braces, decimal and hex numbers. Each LANGUAGE line holds until the next one.
  const std::string script = R"(// strings in the default language, English (United States)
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
PRODUCTVERSION 1,0,65535,0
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
1 TYPELIB "lib/x.tlb"
)";
  // module.rc is never written; only its folder counts, as the base for "lib/x.tlb".
  const std::string blob = CompileScript(script, (dir / "module.rc").string());
  const auto entries = DecodeResources(blob, "test");
  // Removed before the checks, since a failing ASSERT leaves the test at once. The blob already
  // holds the embedded bytes.
  std::filesystem::remove_all(dir);

  // Two default-language strings, one German string, the version block and the type library.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].type, "STRING");
  EXPECT_EQ(entries[0].id, 20000u);
  // A language is sub * 1024 + primary: 1 * 1024 + 9 = 1033, and for LANGUAGE 7, 1 it is 1024 + 7
  // = 1031.
  EXPECT_EQ(entries[0].language, 1033u);
  EXPECT_EQ(entries[1].data, "second");
  // Id 20000 appears a second time here without an error, because the language is part of what
  // makes a resource distinct.
  EXPECT_EQ(entries[2].language, 1031u);
  EXPECT_EQ(entries[2].data, "erste");
  EXPECT_EQ(entries[3].type, "VERSION");
  EXPECT_EQ(entries[3].language, 1033u);
  const VersionBlock version = DecodeVersionBlock(entries[3].data);
  EXPECT_EQ(version.file_version, (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(version.product_version, (std::array<std::uint16_t, 4>{1, 0, 65535, 0}));
  EXPECT_EQ(version.file_type, FileType::kDynamicLibrary);
  // 0x409 gives "0409" and 1200 is 0x04B0, so the Translation value agrees with the name of the
  // string block.
  EXPECT_EQ(version.Translation(), "040904B0");
  const std::vector<std::pair<std::string, std::string>> strings = {{"ProductName", "Vantry"},
                                                                    {"OLESelfRegister", ""}};
  // Compares order as well as content, and shows that an entry with an empty value is kept.
  EXPECT_EQ(version.strings, strings);
  EXPECT_EQ(entries[4].type, "TYPELIB");
  EXPECT_EQ(entries[4].language, 0u);
  EXPECT_EQ(entries[4].data, typelib);
}

// Every script has one error; the expected line number shows where the compiler places it, which
// for a missing statement is the line where VERSIONINFO starts.
TEST(ResourceScript, ErrorsNameTheScriptAndLine) {
  const std::string strings = "STRINGTABLE\nBEGIN\n";
  const std::string version_head = "1 VERSIONINFO\nFILEVERSION 1,0,0,0\n";
  const std::string version_body =
      "BEGIN\nBLOCK \"StringFileInfo\" BEGIN BLOCK \"040904B0\" BEGIN\n";
  const struct {
    std::string script, message;
  } cases[] = {
      {strings + "  1, \"open\nEND\n", "test.rc:3: unterminated text"},
      {strings + "  1, \"a\\qb\"\nEND\n", "test.rc:3: unknown escape '\\q'"},
      {strings + "\n  1, \"\\x4\"\nEND\n", "test.rc:4: \\x needs 2 hex digits"},
      {strings + "  1, \"\\u12\"\nEND\n", "test.rc:3: \\u needs 4 hex digits"},
      {strings + "  1, \"\\uD800\"\nEND\n", "test.rc:3: \\u escape names a surrogate"},
      {strings + "  1, \"\\xFF\"\nEND\n", "test.rc:3: text is not valid UTF-8"},
      {strings + "  1, \"caf\xE9\"\nEND\n", "test.rc:3: text is not valid UTF-8"},
      {strings + "  1, @\nEND\n", "test.rc:3: unexpected character '@'"},
      {"# comment\n", "test.rc:1: unexpected character '#'"},
      {"STRINGS\nBEGIN\nEND\n", "test.rc:1: unknown block 'STRINGS'"},
      {strings + "  1, \"a\"\n", "test.rc:4: expected a string id or END, found the end"},
      {strings + "  1\nEND\n", "test.rc:4: expected a quoted text, found 'END'"},
      {"STRINGTABLE 1033\nBEGIN\nEND\n", "test.rc:1: expected BEGIN, found '1033'"},
      {"LANGUAGE 70000, 1\n", "test.rc:1: '70000' is not a number from 0 to 65535"},
      {strings + "  4294967296, \"a\"\nEND\n",
       "test.rc:3: '4294967296' is not a number from 0 to 4294967295"},
      {strings + "  -1, \"a\"\nEND\n", "test.rc:3: unexpected character '-'"},
      {strings + "  1, \"a\"\nEND\n" + strings + "  1, \"b\"\nEND\n",
       "test.rc:7: STRING 1 in language 1033 declared twice"},
      {"LANGUAGE 1024, 1\n", "test.rc:1: language out of range"},
      {"1 ICON \"x.ico\"\n", "test.rc:1: unknown resource type 'ICON'"},
      {version_head + "FILEVERSION 1,0,0,1\n", "test.rc:3: FILEVERSION given twice"},
      {version_head + "PRODUCTVERSION 1.0.0.0\n", "test.rc:3: unexpected character '.'"},
      {version_head + "PRODUCTVERSION 1,65536,0,0\n",
       "test.rc:3: '65536' is not a number from 0 to 65535"},
      {version_head + "FILETYPE 3\n", "test.rc:3: unknown file type (1"},
      {version_head + "LANGUAGE 9, 1\n", "test.rc:3: unknown version statement 'LANGUAGE'"},
      {version_head + "FILETYPE 2\nBEGIN\nEND\n", "test.rc:1: VERSIONINFO lacks PRODUCTVERSION"},
      {version_head + "PRODUCTVERSION 1,0,0,0\nFILETYPE 2\nBEGIN\nEND\n",
       "test.rc:1: VERSIONINFO lacks StringFileInfo or VarFileInfo"},
      {version_head + "PRODUCTVERSION 1,0,0,0 FILETYPE 2\nBEGIN\n"
                      "BLOCK \"StringFileInfo\" BEGIN BLOCK \"0409\" BEGIN END END\n",
       "test.rc:5: translation \"0409\" is not eight hex digits"},
      {version_head + "PRODUCTVERSION 1,0,0,0 FILETYPE 2\n" + version_body +
           "VALUE \"A\", \"1\"\nVALUE \"A\", \"2\"\n",
       "test.rc:7: VALUE \"A\" given twice"},
      {version_head + "PRODUCTVERSION 1,0,0,0 FILETYPE 2\n" + version_body + "END END\n" +
           "BLOCK \"VarFileInfo\" BEGIN VALUE \"Translation\", 0x407, 1200 END\nEND\n",
       "test.rc:7: the translation differs from the string table's \"040904B0\""},
      {"\n1 TYPELIB \"missing.tlb\"\n",
       "test.rc:2: File not found: cannot read '/scripts/missing.tlb' (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      CompileScript(c.script, "/scripts/test.rc");
      // Reached only when CompileScript returns, so a script that is wrongly accepted fails its
      // case instead of passing silently.
      ADD_FAILURE() << "accepted";
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Number, runtime::kInvalidProcedureCall);
      // rfind with position 0 matches only at the start, so this is a prefix test: an expected
      // message may stop early, as "unknown file type (1" does.
      EXPECT_EQ(error.Description.rfind("/scripts/" + c.message, 0), 0u) << error.Description;
    }
  }
}

// Runs the real program through the shell, because a build step sees only its exit code, its
// stderr and the output file.
TEST(ResourceCompilerTool, BadScriptFailsTheStepAndWritesNothing) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vantry_rescomp_tool_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bad.rc") << "STRINGTABLE\nBEGIN\n  1, \"unterminated\nEND\n";
  std::ofstream(dir / "good.rc") << "STRINGTABLE\nBEGIN\n  1, \"fine\"\nEND\n";
  // Writes the output next to the script as "<script>.bin". The single quotes keep blanks in the
  // temporary path from splitting the arguments, and each run overwrites the stderr file.
  const auto run = [&](const std::string& script) {
    const std::string command = std::string(VANTRY_RESCOMP) + " '" + (dir / script).string() +
                                "' '" + (dir / (script + ".bin")).string() + "' 2>'" +
                                (dir / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so it has to be unpacked; -1 stands
    // for a process that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Exactly 1, not just nonzero: a shell that cannot find the program returns 127, which must not
  // pass as a rejected script.
  EXPECT_EQ(run("bad.rc"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.rc.bin"));
  // Read before the good script runs, since that run truncates the same file.
  std::ifstream stderr_file(dir / "stderr");
  std::string message;
  std::getline(stderr_file, message);
  EXPECT_EQ(message, "vantry_rescomp: " + (dir / "bad.rc").string() + ":3: unterminated text");
  // The same command line succeeds with a valid script, so the failure above comes from the script
  // and not from the paths or the call.
  EXPECT_EQ(run("good.rc"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "good.rc.bin"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantry::resources
