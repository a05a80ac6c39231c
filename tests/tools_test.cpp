// The shell tools as a person runs them: the built vantry and comtool programs with a registry of
// the test's own, checked by exit status, standard output and the one line on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/component_fixture.h"
#include "tests/testing/file_size_limit.h"

namespace vantry::testing {
namespace {

using namespace std::string_literals;

// Both paths come from macros that the build defines. Start hands them to posix_spawn, which does
// no PATH search, so each must be a path that can be opened as it stands. The usage test also
// compares against kVantry to choose which program's help hint to expect.
const std::string kVantry = VANTRY_TOOL;
const std::string kComtool = COMTOOL_TOOL;

// The status is the tool's exit code. The -1 stands for a process that did not exit by itself, a
// value no exit code can take, so a crash is not mistaken for an expected failure.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of the text. Inside single quotes the shell changes nothing, so only the
// quote itself needs care: it closes the word, adds an escaped quote and opens it again, so it's
// becomes 'it'\''s'. Empty text becomes '', which still reaches the tool as an argument; without
// the quotes, tests that pass an empty value or name would pass one argument fewer.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The tools are separate processes, so a test steers them only through arguments, files, resource
// limits and the environment. Run and Start both pass the environment on, so a setenv in a test
// holds for each tool started after it, until it is changed back.
class ShellTools : public ComponentTest {
 protected:
  // Runs the tool through the shell, waits for it and reads back what it wrote. The two capture
  // files are the same for each call and are overwritten by the next one, so runs must not
  // overlap; tests that need two processes at once use Start.
  Outcome Run(const std::string& program, const std::vector<std::string>& args) {
    std::string command = Quoted(program);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    const std::string out = dir_.File("stdout"), err = dir_.File("stderr");
    const int raw = std::system((command + " >" + Quoted(out) + " 2>" + Quoted(err)).c_str());
    // The raw value is a wait status, not an exit code. A tool ended by a signal gives -1 or,
    // where the shell stayed its parent, 128 plus the signal's number, so it cannot pass for the
    // 0, 1 or 2 that the tests expect.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  }

  // Starts `program` with `args`, its output thrown away, without waiting for it.
  static pid_t Start(const std::string& program, const std::vector<std::string>& args) {
    // The copies in words own the text that argv points into. All of them are added before the
    // first pointer is taken, because a growing vector moves its strings and would leave earlier
    // pointers dangling.
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // The argument array has no count of its own: the null pointer marks its end.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno. On failure the caller
    // gets -1, which Wait recognises.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0) << program;
    return failed == 0 ? pid : -1;
  }

  // The exit status of a program Start started; -1 when it did not exit.
  static int Wait(pid_t pid) {
    int raw = 0;
    // A negative pid must not reach waitpid, for which -1 means any child: it would collect the
    // exit of another process that the test started, and the later Wait for that one would fail.
    if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // An ASSERT that fails here leaves only this helper, not the test that called it. The test goes
  // on with an unregistered component, so the first failure reported is the one to read.
  void Register() { ASSERT_EQ(Run(kComtool, {"register", kVantryModule}).status, 0); }
};

// One line on standard error, starting with `start`.
void ExpectOneErrorLine(const Outcome& outcome, const std::string& start) {
  EXPECT_EQ(outcome.status, 1);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. It also rejects empty output for a non-empty start.
  EXPECT_EQ(outcome.err.rfind(start, 0), 0u) << outcome.err;
  // The first line break must be the last character, which rules out both a second line and a
  // missing line end.
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

// One line from vantry on standard error: the reason first (from `reason` on), the status last
// (`status` a start of its hexadecimal form), "vantry: REASON [SOURCE, status 0x800A0035]".
void ExpectFailureLine(const Outcome& outcome, const std::string& reason,
                       const std::string& status) {
  ExpectOneErrorLine(outcome, "vantry: " + reason);
  // The last occurrence is taken, since the reason or a path in it may contain the same words. A
  // shortened status such as 0x8058 accepts any digits after it, while eight digits fix the whole
  // code.
  const std::size_t at = outcome.err.rfind("status " + status);
  EXPECT_NE(at, std::string::npos) << outcome.err;
  if (at != std::string::npos) {
    // The bracket must be the last character before the line break, so its index is the size less
    // 2. Nothing may follow the status.
    EXPECT_EQ(outcome.err.find(']', at), outcome.err.size() - 2) << outcome.err;
  }
}

TEST_F(ShellTools, SetThenGetRoundTripsAndGetTellsMissingFromEmpty) {
  Register();
  const std::string file = dir_.File("settings.xml");
  Outcome set = Run(kVantry, {"set", file, "MyApp", "Window", "Left", "12 0"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  // The key was given as Left and is stored as left. The reads below rely on this folding of names
  // when they ask for myapp, WINDOW and a left with a blank before it.
  EXPECT_NE(ReadFile(file).find("<left>12 0</left>"), std::string::npos);
  ASSERT_EQ(Run(kVantry, {"set", file, "MyApp", "Window", "Empty", ""}).status, 0);

  const std::string missing = dir_.File("missing.xml");
  // A key that is not there gives exit status 1 with nothing on standard error, unlike a real
  // failure, which also exits 1 but writes a line. An empty value that is stored wins over the
  // DEFAULT, so the row for Empty prints a bare line end and not 7.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } gets[] = {
      {{"get", file, "myapp", "WINDOW", " left"}, 0, "12 0\n"},
      {{"get", "--", file, "MyApp", "Window", "Left"}, 0, "12 0\n"},
      {{"get", file, "MyApp", "Window", "Empty", "7"}, 0, "\n"},  // empty, not missing
      {{"get", file, "MyApp", "Window", "Top"}, 1, ""},
      {{"get", file, "MyApp", "Window", "Top", "7"}, 0, "7\n"},  // a DEFAULT is an answer
      {{"get", missing, "MyApp", "Window", "Top"}, 1, ""},
      {{"get", missing, "MyApp", "Window", "Top", "-5"}, 0, "-5\n"},
  };
  for (const auto& get : gets) {
    // Each row has at least five arguments, so index 4 exists. The count tells apart rows that
    // differ only in the DEFAULT: Top has 5 arguments without one and 6 with it.
    SCOPED_TRACE(get.args[1] + " " + get.args[4] + " with " + std::to_string(get.args.size()));
    const Outcome outcome = Run(kVantry, get.args);
    EXPECT_EQ(outcome.status, get.status) << outcome.err;
    EXPECT_EQ(outcome.out, get.out);
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(missing));  // get never creates
}

// A name that can never be a key is refused whether the file is there or not, so a script's typo
// is seen before the file is first made; a missing file is still never created.
TEST_F(ShellTools, ReadingCommandsRefuseBadNamesOnAMissingFileToo) {
  Register();
  const std::string file = dir_.File("settings.xml");
  const std::string missing = dir_.File("missing.xml");
  // The temporary folder is pointed at an empty one of the test's own, so anything a tool leaves
  // there shows up in the check at the end.
  const std::string scratch = dir_.File("scratch");
  std::filesystem::create_directory(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  ASSERT_EQ(Run(kVantry, {"set", file, "a", "b", "c", "v"}).status, 0);
  const std::string long_name(60000, 'k');
  const struct {
    std::vector<std::string> args;  // after the file
    std::string reason;
  } refused[] = {
      {{"get", "My App", "b", "c"}, "The application name 'My App'"},
      {{"get", "My App", "b", "c", "0"}, "The application name 'My App'"},
      {{"get", "a", "b", long_name}, "(60000 bytes) is longer than an element name may be"},
      {{"unset", "a", "b c"}, "The section name 'b c'"},
      {{"list", "My App"}, "The application name 'My App'"},
      {{"list", "a", "b c"}, "The section name 'b c'"},
  };
  for (const auto& r : refused) {
    for (const std::string& target : {file, missing}) {
      SCOPED_TRACE(r.args[0] + " " + r.reason + " on " + target);
      // The file goes in right after the command, as the tool expects it: the row list, My App
      // becomes list, target, My App. This lets one row run against both the existing and the
      // missing file.
      std::vector<std::string> args = {r.args[0], target};
      args.insert(args.end(), r.args.begin() + 1, r.args.end());
      const Outcome outcome = Run(kVantry, args);
      // The reason is left empty here and looked for anywhere in the line below, because the row
      // for the long name gives a piece from the middle of the message.
      ExpectFailureLine(outcome, "", "0x800A0005");
      EXPECT_NE(outcome.err.find(r.reason), std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.out, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

TEST_F(ShellTools, FailuresGiveOneLineWithStatusSourceDescriptionAndFile) {
  Register();
  const std::string malformed = dir_.File("malformed.xml");
  // The root element is never closed, so the parser reaches the end of the text while still inside
  // it.
  WriteFile(malformed, "<vantry>");
  Outcome outcome = Run(kVantry, {"get", malformed, "a", "b", "c"});
  ExpectFailureLine(outcome, "'" + malformed + "': Premature end of data", "0x8058");
  EXPECT_NE(outcome.err.find("[XMLFilename, status"), std::string::npos) << outcome.err;

  // The parent folder does not exist. The tool must report that and not make the folder, and the
  // message must carry the path that was asked for.
  outcome = Run(kVantry, {"set", dir_.File("no folder/x.xml"), "a", "b", "c", "v"});
  ExpectFailureLine(outcome, "Path not found: ", "0x800A004C");
  EXPECT_NE(outcome.err.find("no folder/x.xml"), std::string::npos) << outcome.err;
}

// set reports the store's own reason, and a refused value leaves the file as it was: a file that
// was not there is not there afterwards, and the check made first leaves nothing behind.
TEST_F(ShellTools, SetSaysWhyAValueWasNotStored) {
  Register();
  const std::string file = dir_.File("settings.xml");
  const std::string fresh = dir_.File("fresh.xml");
  const std::string scratch = dir_.File("scratch");
  std::filesystem::create_directory(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  ASSERT_EQ(Run(kVantry, {"set", file, "a", "b", "c", "small"}).status, 0);
  const std::string before = ReadFile(file);
  // Rows marked true are refused for the name or value alone, so any file will do. The two marked
  // false depend on what the file holds: b is already a section and c already has a value. A new
  // file has neither, so those rows are skipped there.
  const struct {
    std::vector<std::string> names;  // with the value
    std::string reason;
    bool on_a_new_file;  // refused there too
  } refused[] = {
      {{"My App", "b", "c", "v"}, "The application name 'My App'", true},
      {{"a", "b", "c", "x\x01y"}, "The value", true},
      {{"a", "", "b", "v"}, "names a section", false},
      {{"a", "b", "c/d", "v"}, "holds a value", false},
      {{"a", "b", std::string(60000, 'k'), "v"},
       "The key name '" + std::string(40, 'k') +
           "...' (60000 bytes) is longer than an element name may be (50000 bytes at most)",
       true},
  };
  for (const auto& r : refused) {
    for (const std::string& target : {file, fresh}) {
      if (target == fresh && !r.on_a_new_file) continue;
      SCOPED_TRACE(r.reason.substr(0, 60) + " on " + target);
      std::vector<std::string> args = {"set", target};
      args.insert(args.end(), r.names.begin(), r.names.end());
      const Outcome outcome = Run(kVantry, args);
      ExpectFailureLine(outcome, "", "0x800A0005");
      EXPECT_NE(outcome.err.find(r.reason), std::string::npos) << outcome.err;
      // The message for the 60000-byte key quotes its first 40 characters only. The bound covers
      // the whole line, path included.
      EXPECT_LT(outcome.err.size(), 200u) << "the message repeats a long name";
      // Checked after each row and for both targets, so the first refusal that touches a file is
      // the one reported.
      EXPECT_EQ(ReadFile(file), before);
      EXPECT_FALSE(std::filesystem::exists(fresh));
    }
  }

  for (const std::string& target : {file, fresh}) {
    SCOPED_TRACE("a failed save to " + target);
    Outcome outcome;
    {
      // The value of 4000 bytes cannot fit in 1024, while the one-line message in the capture file
      // can. The limit also binds the test process itself, so the inner block lifts it as soon as
      // the tool has ended; outcome is declared outside to outlive it.
      FileSizeLimit disk_full(1024);  // the tool inherits it: its save fails as on a full disk
      outcome = Run(kVantry, {"set", target, "a", "b", "c", std::string(4000, 'v')});
    }
    // Only the start of the status is fixed, as the point is that the failed save is reported with
    // the file's name and that the earlier content survives.
    ExpectFailureLine(outcome, "", "0x800A");
    EXPECT_NE(outcome.err.find(target), std::string::npos) << outcome.err;
    EXPECT_EQ(ReadFile(file), before);
    // The value was accepted, so the file was made: it holds no settings, if any is there.
    EXPECT_EQ(Run(kVantry, {"list", fresh}).out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch));

  // Where the temporary folder is missing, the check is made in /tmp, and the value set.
  std::filesystem::remove(fresh);
  ::setenv("TMPDIR", dir_.File("none").c_str(), 1);
  // TMPDIR now names a folder that was never made. The new file was removed first, since the
  // failed save above may have left one without settings.
  const Outcome fallen_back = Run(kVantry, {"set", fresh, "a", "b", "c", "v"});
  ::unsetenv("TMPDIR");
  EXPECT_EQ(fallen_back.status, 0) << fallen_back.err;
  EXPECT_EQ(Run(kVantry, {"get", fresh, "a", "b", "c"}).out, "v\n");
}

// A refused set started together with a good one on a missing file: the refused one creates
// nothing, so nothing it does can remove what the good one saved, and exit 0 means the value is
// in the file.
TEST_F(ShellTools, ARefusedSetRacingAGoodOneOnAMissingFileLeavesTheGoodOnesValue) {
  Register();
  const std::string file = dir_.File("raced.xml");
  constexpr int kRounds = 150;
  int failed = 0, lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts without the file, so both processes meet the case where it has yet to be
    // made. The value is the round's number, which ties what is found to this round's set.
    std::filesystem::remove(file);
    const std::string value = std::to_string(round);
    const pid_t refused = Start(kVantry, {"set", file, "My App", "s", "k", "v"});
    const pid_t good = Start(kVantry, {"set", file, "app", "s", "k", value});
    // Both processes are waited for before the round ends. Otherwise one still running could make
    // the file after the next round's remove and spoil that round.
    EXPECT_EQ(Wait(refused), 1) << "round " << round;
    // A good set that reports failure is counted apart from one that exits 0 without its value in
    // the file. Only the second breaks the promise of exit 0, so the lost count is given out of
    // the rounds that did not fail: with 2 failures, out of 148.
    if (Wait(good) != 0) {
      ++failed;
    } else if (!std::filesystem::exists(file) ||
               ReadFile(file).find("<k>" + value + "</k>") == std::string::npos) {
      ++lost;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << kRounds << " good sets failed";
  EXPECT_EQ(lost, 0) << "of " << kRounds - failed << " good sets that exited 0 left no value";
}

TEST_F(ShellTools, ListAndUnsetFollowTheNamesGiven) {
  Register();
  const std::string file = dir_.File("settings.xml");
  // The file holds the awkward cases: a value with a line break, a second left after the first,
  // and a section without keys. The listing below shows left once, with the first value, 120.
  WriteFile(file,
            "<vantry><myapp><window><left>120</left><note>two\nlines</note><left>dup</left>"
            "</window><colors/></myapp><other><s><k>v</k></s></other></vantry>");
  const std::string missing = dir_.File("missing.xml");
  // The plain listing cannot show where a value with a line break ends; with -z or --null each
  // item ends in a zero byte instead. Those expected texts need the s suffix, because a plain
  // literal converted to a string would stop at its first zero byte. Paths repeat the application
  // and section as they were typed.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } lists[] = {
      {{"list", file}, "myapp\nother\n"},
      {{"list", file, "MyApp"}, "window\ncolors\n"},
      {{"list", file, "MyApp", "Window"}, "MyApp/Window/left=120\nMyApp/Window/note=two\nlines\n"},
      {{"list", "-z", file, "myapp", "window"},
       "myapp/window/left=120\0myapp/window/note=two\nlines\0"s},
      {{"list", file, "--null"}, "myapp\0other\0"s},
      {{"list", file, "myapp", "colors"}, ""},
      {{"list", file, "nobody"}, ""},
      {{"list", missing}, ""},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.args.back() + " with " + std::to_string(list.args.size()));
    const Outcome outcome = Run(kVantry, list.args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, list.out);
  }

  // The rows run in order on the same file, and each starts from what the one before left.
  // Removing LEFT keeps the window section, which still holds note, and the second removal of
  // myapp exits 1 because the first one took it.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string remaining;  // what list FILE APP then prints
  } unsets[] = {
      {{"unset", file, "myapp", "window", "right"}, 1, "window\ncolors\n"},
      {{"unset", file, "myapp", "window", "LEFT"}, 0, "window\ncolors\n"},
      {{"unset", file, "myapp", "colors"}, 0, "window\n"},
      {{"unset", file, "myapp"}, 0, ""},
      {{"unset", file, "myapp"}, 1, ""},
      {{"unset", missing, "myapp"}, 1, ""},
  };
  for (const auto& unset : unsets) {
    SCOPED_TRACE(unset.args.back() + " with " + std::to_string(unset.args.size()));
    const Outcome outcome = Run(kVantry, unset.args);
    EXPECT_EQ(outcome.status, unset.status) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(Run(kVantry, {"list", file, "myapp"}).out, unset.remaining);
  }
  // Removing the whole of myapp must leave its neighbour in the file.
  EXPECT_EQ(Run(kVantry, {"list", file}).out, "other\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Text that is not UTF-8 is refused whole, never stored changed.
TEST_F(ShellTools, ArgumentsThatAreNotUtf8AreRefused) {
  Register();
  const std::string file = dir_.File("settings.xml");
  ASSERT_EQ(Run(kVantry, {"set", file, "a", "b", "c", "v"}).status, 0);
  const std::string before = ReadFile(file);
  // The first literal is split in two because c and d are hexadecimal digits: written together,
  // they would be read as part of the escape before them.
  const char* bad[] = {("ab\xff"
                        "cd"),
                       "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"};
  for (const char* text : bad) {
    // Index 2 is the application name and index 5 the value, so both a name and a value are tried.
    // The message counts the command as argument 1, hence position + 1: argument 3 and argument 6.
    for (size_t position : {2u, 5u}) {
      std::vector<std::string> args = {"set", file, "a", "b", "c", "v"};
      args[position] = text;
      SCOPED_TRACE(std::to_string(position) + ": " + text);
      const Outcome outcome = Run(kVantry, args);
      EXPECT_EQ(outcome.status, 2);
      EXPECT_NE(
          outcome.err.find("argument " + std::to_string(position + 1) + " is not valid UTF-8"),
          std::string::npos)
          << outcome.err;
      EXPECT_EQ(ReadFile(file), before);
    }
  }
  // The bad text stands where the key goes. The status must be 2, not the 1 of a key that is not
  // there, or a script would take its own mistake for a missing setting.
  const Outcome get = Run(kVantry, {"get", file, "a", "b", "\xff"});
  EXPECT_EQ(get.status, 2);
  EXPECT_EQ(get.out, "");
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
    // Linux fails each write to /dev/full as if the disk had no room. The command is put together
    // here and not by Run, which sends standard output to a file. Short output may stay in a
    // buffer until it is flushed, so the tool has to notice a failure that late too.
    const int raw = std::system((command + " >/dev/full 2>" + Quoted(err)).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(ReadFile(err).find("standard output"), std::string::npos) << ReadFile(err);
  }
}

TEST_F(ShellTools, UnregisteredComponentIsReportedWithTheRegistry) {
  // Register is left out on purpose. The settings file does not exist either, but the missing
  // registration must be what is reported.
  const Outcome outcome = Run(kVantry, {"get", dir_.File("x.xml"), "a", "b", "c"});
  ExpectFailureLine(outcome, "component registry " + registry_, "0x800401F3");
  EXPECT_NE(outcome.err.find(": Vantry.cVantry is not registered (register the module with: "
                             "comtool register "),
            std::string::npos)
      << outcome.err;
}

// What the runtime found wrong with the registry is what vantry says, never "not registered";
// a machine-wide file that cannot be read stands aside when the user's own registration answers.
TEST_F(ShellTools, RegistryFailuresAreTheRuntimesCause) {
  WriteFile(registry_, "[broken\n");
  Outcome outcome = Run(kVantry, {"get", dir_.File("x.xml"), "a", "b", "c"});
  ExpectFailureLine(outcome, "component registry " + registry_ + ": is damaged: line 1 ",
                    "0x80040150");
  // The damaged file has to go, or it would hide the failures of the machine-wide file tested
  // next.
  std::filesystem::remove(registry_);

  // An ordinary file stands where the path needs a folder, which fails for root as well. The case
  // of the closed folder is added only for other users, because permission bits do not stop root.
  WriteFile(dir_.File("plain"), "");
  std::vector<std::pair<std::string, std::string>> unreadable = {
      {dir_.File("plain/registry"), "Not a directory"}};
  const std::string closed = dir_.File("closed");
  std::filesystem::create_directory(closed);
  std::filesystem::permissions(closed, std::filesystem::perms::none);
  if (::geteuid() != 0) unreadable.emplace_back(closed + "/registry", "Permission denied");
  const std::string file = dir_.File("s.xml");
  for (const auto& [system, cause] : unreadable) {
    SCOPED_TRACE(cause);
    ::setenv("COM_SYSTEM_REGISTRY", system.c_str(), 1);
    outcome = Run(kVantry, {"get", file, "a", "b", "c"});
    ExpectFailureLine(outcome, "component registry " + system + ": cannot open the file: " + cause,
                      "0x80040150");
    // Until here the user has no registration, so the failure of the machine-wide file decides.
    // Once the user's own file answers, the same unreadable file must no longer matter.
    Register();
    outcome = Run(kVantry, {"set", file, "a", "b", "c", "v"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Run(kVantry, {"get", file, "a", "b", "c"}).out, "v\n");
    // The next cause must again start without a registration of the user's.
    std::filesystem::remove(registry_);
  }
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  ::unsetenv("COM_SYSTEM_REGISTRY");
}

// A file that may be there but cannot be reached is an error with its cause, never a missing
// file (which holds no keys). Root reaches every folder: the unprivileged run covers that case.
TEST_F(ShellTools, UnreachableFileIsNoMissingFile) {
  Register();
  const std::string loop = dir_.File("loop.xml");
  // The link's target is relative and names the link itself, so following it never ends and the
  // system gives up with an error. This works for root too, so the table always has one row.
  std::filesystem::create_symlink("loop.xml", loop);
  std::vector<std::pair<std::string, std::string>> unreachable = {
      {loop, "Path/File access error: cannot reach '" + loop + "'"}};
  const std::string closed = dir_.File("closed");
  std::filesystem::create_directory(closed);
  WriteFile(closed + "/f.xml", "<vantry><a><s><k>secret</k></s></a></vantry>");
  std::filesystem::permissions(closed, std::filesystem::perms::none);
  if (::geteuid() != 0) {
    unreachable.emplace_back(closed + "/f.xml", "Permission denied: ");
  }
  for (const auto& [file, error] : unreachable) {
    // The get has a DEFAULT on purpose: a tool that took the file for missing would print it and
    // exit 0, hiding the error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", file, "a", "s", "k", "DEFAULT"},
          {"list", file},
          {"unset", file, "a"}}) {
      SCOPED_TRACE(args[0] + " " + file);
      const Outcome outcome = Run(kVantry, args);
      // The last digit of the status is left open, so one check serves both causes.
      ExpectFailureLine(outcome, error, "0x800A004");
      EXPECT_EQ(outcome.out, "");
    }
  }
  // The folder is opened again before the read below, which needs to pass through it.
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  EXPECT_EQ(ReadFile(closed + "/f.xml"), "<vantry><a><s><k>secret</k></s></a></vantry>");
}

TEST_F(ShellTools, UsageErrorsExitTwoWithOneLineAndHelpExplains) {
  Register();
  const std::string file = dir_.File("settings.xml");
  ASSERT_EQ(Run(kVantry, {"set", file, "a", "b", "c", "v"}).status, 0);
  const std::string before = ReadFile(file);
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string problem;  // "" for any
  } bad[] = {
      {kVantry, {}, ""},
      {kVantry, {"get"}, ""},
      {kVantry, {"get", file, "a", "b"}, ""},
      {kVantry, {"get", file, "a", "b", "c", "d", "e"}, ""},
      {kVantry, {"set", file, "a", "b", "c"}, ""},
      {kVantry, {"unset", file}, ""},
      {kVantry, {"unset", file, "a", "b", "c", "d"}, ""},
      {kVantry, {"list"}, ""},
      {kVantry, {"list", "-z"}, ""},
      {kVantry, {"list", file, "a", "b", "c"}, ""},
      {kVantry, {"remove", file}, ""},
      // An option mistyped is never taken for FILE.
      {kVantry, {"list", "-Z", file}, "list: unknown option -Z"},
      {kVantry, {"list", "--nul", file, "a"}, "list: unknown option --nul"},
      {kVantry, {"list", file, "-x"}, "list: unknown option -x"},
      {kVantry, {"get", "-x", file, "a", "b", "c"}, "get: unknown option -x"},
      {kVantry, {"--version", "extra"}, "--version takes no arguments"},
      {kVantry, {"--help", "extra"}, "--help takes no arguments"},
      // An empty shell variable never widens a removal or a listing.
      {kVantry, {"unset", file, "a", ""}, "SECTION is blank: a blank name names nothing; omit it"},
      {kVantry, {"unset", file, "a", "b", " "}, "KEY is blank"},
      {kVantry, {"list", file, ""}, "APP is blank"},
      {kVantry, {"list", file, "a", " "}, "SECTION is blank"},
      // Nor does a name of slashes alone, which would stand for the level above.
      {kVantry, {"unset", file, "a", "b", "/"}, "KEY '/' names no level"},
      {kVantry, {"unset", file, "a", "//"}, "SECTION '//' names no level"},
      {kVantry, {"unset", file, " / "}, "APP ' / ' names no level"},
      {kVantry, {"get", file, "a", "/", "b/c"}, "SECTION '/' names no level"},
      {kVantry, {"set", file, "/", "b", "c", "v"}, "APP '/' names no level"},
      {kVantry, {"list", file, "a", "/"}, "SECTION '/' names no level"},
      {kComtool, {}, ""},
      {kComtool, {"inspect", kVantryModule}, ""},
      {kComtool, {"register"}, ""},
      {kComtool, {"register", "--sytem", kVantryModule}, ""},
      {kComtool, {"register", "-x"}, "register: unknown option -x"},
      {kComtool, {"list", "-v"}, "list: unknown option -v"},
      {kComtool, {"--help", "extra"}, "--help takes no arguments"},
  };
  // An empty problem is found at position 0 of any text, so those rows check only the exit status,
  // the single line, the hint and the empty output.
  for (const auto& [program, args, problem] : bad) {
    std::string trace = program == kVantry ? "vantry" : "comtool";
    for (const std::string& arg : args) trace += " " + arg;
    SCOPED_TRACE(trace);
    const Outcome outcome = Run(program, args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    EXPECT_NE(outcome.err.find(program == kVantry ? "(see vantry --help)" : "(see comtool --help)"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find(problem), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  // The table includes removals with blank or slash-only names. Had one of them been taken for the
  // level above, settings would be gone from this file.
  EXPECT_EQ(ReadFile(file), before);
  // A relative path: an option wrongly used as a file name would be made in the working directory,
  // which the tool shares with the test.
  EXPECT_FALSE(std::filesystem::exists("-Z"));
  const Outcome help = Run(kVantry, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* topic :
       {"vantry get FILE", "vantry set FILE", "vantry unset FILE", "vantry list [-z|--null] FILE",
        "COM_REGISTRY", "comtool register", "Examples:", "Exit status"}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
  const Outcome version = Run(kVantry, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vantry ", 0), 0u) << version.out;
  EXPECT_EQ(Run(kComtool, {"--help"}).status, 0);
}

TEST_F(ShellTools, ComtoolRegistersAndShowsTheModule) {
  Outcome outcome = Run(kComtool, {"register", kVantryBaseModule});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find(registry_), std::string::npos);
  EXPECT_EQ(RegistryValue("CLSID\\{979C4B8E-1AC9-411F-BDC8-56274AE83F72}\\InprocServer32"),
            kVantryBaseModule);

  // A registration that pointed at another module is named as it is replaced; one of the same
  // module is not.
  const std::string replaced =
      "replaced the registration of cVantry {979C4B8E-1AC9-411F-BDC8-56274AE83F72} that pointed "
      "at ";
  // The rows build on each other and on the registration above, which points at the base module.
  // The first replaces it and names it, the second finds its own path and says nothing more, and
  // the third goes back and names the module of the first two.
  const struct {
    std::string module;
    std::string says;
  } registers[] = {
      {kVantryModule, replaced + kVantryBaseModule + "\n"},
      {kVantryModule, ""},
      {kVantryBaseModule, replaced + kVantryModule + "\n"},
  };
  for (const auto& r : registers) {
    SCOPED_TRACE(r.module);
    outcome = Run(kComtool, {"register", r.module});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "registered " + r.module + " in " + registry_ + "\n" + r.says);
  }

  outcome = Run(kComtool, {"typelib", kVantryBaseModule});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // Each text is looked for on its own, so neither the order nor the layout between them is
  // checked. The slots follow from IDispatch taking 0 to 6: the first method of the interface is
  // at 7, SaveSetting, whose id is 2 higher, at 9, and HasSetting at 10.
  for (const char* text :
       {("uuid(5A47C69C-0FCA-4FAB-AB92-5B329C24AAFE), version(1.1), lcid(0), "
         "helpstring(\"Vantry Object Library\")"),
        "library Vantry {",
        ("[uuid(DB0F1CDD-FD6C-4F11-A4E9-8D24045F7729), version(1.0), hidden, dual, "
         "nonextensible, oleautomation]"),
        "interface _cVantry : IDispatch {",
        "dispatchable",
        "[id(0x60030000)] HRESULT OpenXMLFile(",
        "[in, optional, defaultvalue(-1)] VARIANT_BOOL a_bCreate",
        "[in, optional, defaultvalue(\"\")] BSTR a_sDefault",
        "[out, retval] BSTR* result",
        "[id(0x60030002)] HRESULT SaveSetting(",
        "vtable slot 9",
        "[uuid(979C4B8E-1AC9-411F-BDC8-56274AE83F72), version(1.0)]",
        "coclass cVantry {",
        "interface _cVantry2 : _cVantry {",
        "[id(0x60030003)] HRESULT HasSetting(",
        "vtable slot 10",
        "[id(0x60030005)] HRESULT GetAllSettings(",
        "[out, retval] VARIANT* result",
        "[id(0x60030009), propget] HRESULT AutoSave(",
        "[id(0x6003000A)] HRESULT Save();",
        "vtable slot 18",
        "[default] interface _cVantry2;",
        "    interface _cVantry;"}) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  }

  outcome = Run(kComtool, {"resources", kVantryBaseModule});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (const char* text :
       {("20002  \"The OpenXMLFile method must be called before calling this "
         "method.\""),
        "TRANSLATION     040904B0", "FILEVERSION     1.0.0.0", "InternalName      \"VantryBase\"",
        "OriginalFilename  \"VantryBase.so\"", "OLESelfRegister   \"\"", "TYPELIB 1, language 0"}) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
  }

  outcome = Run(kComtool, {"unregister", kVantryBaseModule});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(RegistryValue("Vantry.cVantry\\CLSID"), "<missing>");

  outcome = Run(kComtool, {"register", dir_.File("none.so")});
  ExpectOneErrorLine(outcome, "comtool: " + dir_.File("none.so") + ": ");
  EXPECT_NE(outcome.err.find("[status 0x800401F8]"), std::string::npos) << outcome.err;
}

// A module file deleted after its registration cannot unregister itself; comtool finds what names
// the file and removes that, and leaves another module's keys.
TEST_F(ShellTools, ComtoolUnregistersAModuleFileDeletedSinceRegistration) {
  // A copy is registered so that it can be deleted; the built module is needed by the other tests.
  const std::string copy = dir_.File("lib/Vantry.so");
  std::filesystem::create_directory(dir_.File("lib"));
  std::filesystem::copy_file(kVantryModule, copy);
  ASSERT_EQ(Run(kComtool, {"register", copy}).status, 0);
  // A class of another module, in the same registry file. It must survive, which shows that
  // entries are chosen by the file they name.
  ASSERT_EQ(ComRegSetValue("CLSID\\{00000001-0002-0003-0405-060708090A0B}\\InprocServer32", nullptr,
                           "/opt/other/other.so"),
            S_OK);
  const std::string registered[] = {
      "CLSID\\{979C4B8E-1AC9-411F-BDC8-56274AE83F72}\\InprocServer32", "Vantry.cVantry\\CLSID",
      "TypeLib\\{5A47C69C-0FCA-4FAB-AB92-5B329C24AAFE}\\1.1\\0\\linux64",
      "Interface\\{DB0F1CDD-FD6C-4F11-A4E9-8D24045F7729}\\TypeLib"};
  // Checked before the removal too, as a key that was never written would pass the later check for
  // being missing.
  for (const std::string& key : registered) ASSERT_NE(RegistryValue(key), "<missing>") << key;
  std::filesystem::remove(copy);

  // The path is spelled differently from the one registered, and there is no file left to compare.
  // Both must reduce to the same lib/Vantry.so, which is also the form the output shows.
  const std::string spelled = dir_.File("lib/../lib//Vantry.so");
  Outcome outcome = Run(kComtool, {"unregister", spelled});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "unregistered " + copy + " from " + registry_ +
                             " (the file no longer exists: removed 1 class and 1 type library "
                             "registrations that name it)\n");
  for (const std::string& key : registered) {
    SCOPED_TRACE(key);
    EXPECT_EQ(RegistryValue(key), "<missing>");
  }
  EXPECT_EQ(RegistryValue("CLSID\\{00000001-0002-0003-0405-060708090A0B}\\InprocServer32"),
            "/opt/other/other.so");

  outcome = Run(kComtool, {"unregister", copy});
  ExpectOneErrorLine(outcome, "comtool: nothing to unregister: no class in " + registry_);
}

// Registration in the user's and the machine-wide file, as comtool lists and removes it.
TEST_F(ShellTools, ComtoolKeepsEachRegistryFileApart) {
  const std::string system = dir_.File("system-registry");
  ::setenv("COM_SYSTEM_REGISTRY", system.c_str(), 1);
  // The two files get different modules, so the paths in the listing and in later answers show
  // which file each came from.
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
  // With the user's entry gone, only the machine-wide one is left, which the set and get below
  // depend on.
  EXPECT_EQ(Run(kComtool, {"unregister", kVantryBaseModule}).status, 0);

  // The machine-wide registration serves a user who has none.
  const std::string file = dir_.File("s.xml");
  outcome = Run(kVantry, {"set", file, "a", "b", "c", "v"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(Run(kVantry, {"get", file, "a", "b", "c"}).out, "v\n");

  EXPECT_EQ(Run(kComtool, {"unregister", "--system", kVantryModule}).status, 0);
  outcome = Run(kVantry, {"get", file, "a", "b", "c"});
  // With both registrations gone, the message must name both files that were searched, the user's
  // first.
  ExpectFailureLine(
      outcome,
      "component registry " + registry_ + " or " + system + ": Vantry.cVantry is not registered",
      "0x800401F3");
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
    ExpectOneErrorLine(outcome,
                       "comtool: component registry " + registry_ + ": is damaged: line 2 ");
  }
  EXPECT_EQ(ReadFile(registry_), "[a]\nnot a registry\n");
}

}  // namespace
}  // namespace vantry::testing
