// The registry file: its text form, the ComReg* calls on a registry of the test's own, and
// concurrent registrations from several processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/registry_file.h"
#include "platform/com/testdata/temp_registry.h"
#include "vantry/client.hpp"
#include "vantry/com_api.h"
#include "vantry/com_registry.h"

namespace {

using vantry::com::RegistryData;
using vantry::com::testing::TempRegistry;

// Both a null `name` and "" ask for a key's default value. Any status but S_OK comes back as
// "<missing>", so tests that care about the cause of a failure call ComRegGetValue themselves. The
// text is copied before its buffer is freed.
std::string Get(const char* key, const char* name) {
  char* value = nullptr;
  if (ComRegGetValue(key, name, &value) != S_OK) return "<missing>";
  std::string result = value;
  CoTaskMemFree(value);
  return result;
}

// Runs `body(0)` ... `body(count - 1)` in child processes at once; each must return 0 failures.
void InProcesses(int count, const std::function<int(int)>& body) {
  std::vector<pid_t> children;
  for (int p = 0; p < count; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so exit handlers and static destructors inherited from the
    // parent do not run twice. The failures are reduced to 0 or 1 because an exit status keeps
    // eight bits: 256 failures passed on directly would read as success.
    if (pid == 0) ::_exit(body(p) == 0 ? 0 : 1);
    children.push_back(pid);
  }
  // Waiting starts after the last fork, so the children overlap. A child ended by a signal fails
  // WIFEXITED and counts as a failure even though it returned no number.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(RegistryText, RoundTripKeepsEscapedTextsAndOrder) {
  RegistryData data;
  // The quotes, the backslash and the newline would each end or distort a quoted one-line value if
  // Serialize wrote them unescaped.
  data.SetValue("CLSID\\{1}\\InprocServer32", "", "/path with \"quotes\"\\and\nnewline");
  data.SetValue("CLSID\\{1}\\InprocServer32", "ThreadingModel", "Apartment");
  data.SetValue("ProgID", "", "");
  const std::string text = data.Serialize();
  std::optional<RegistryData> parsed = RegistryData::Parse(text);
  ASSERT_TRUE(parsed);
  // Comparing the second serialization with the first also catches a changed order of keys or
  // values, which the lookups below would not notice.
  EXPECT_EQ(parsed->Serialize(), text);
  EXPECT_EQ(parsed->GetValue("clsid\\{1}\\inprocserver32", ""),
            "/path with \"quotes\"\\and\nnewline")
      << "keys and names compare without regard to case";
  EXPECT_EQ(parsed->GetValue("CLSID\\{1}\\InprocServer32", "threadingmodel"), "Apartment");
  // CLSID was never given a value of its own. It is listed because a longer key passes through it,
  // so SubKeys has to derive parents from the paths.
  EXPECT_EQ(parsed->SubKeys(""), (std::vector<std::string>{"CLSID", "ProgID"}));
  EXPECT_EQ(parsed->SubKeys("CLSID"), std::vector<std::string>{"{1}"});
}

TEST(RegistryText, DamagedTextIsRefused) {
  // Each text breaks one rule: a value with no key above it, a name without its closing quote, an
  // unknown escape, text after a value, an unclosed bracket, an empty part between two
  // backslashes, and a line that is neither key nor value.
  const char* damaged[] = {
      "@=\"value before any key\"\n",
      "[key]\n\"unterminated=\"x\"\n",
      "[key]\n@=\"bad escape \\q\"\n",
      "[key]\n@=\"x\" trailing\n",
      "[key\n",
      "[a\\\\b]\n",
      "[key]\njust text\n",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(RegistryData::Parse(text));
  }
  // An empty registry is a valid result and differs from a refusal: the optional holds a value
  // although no key was read.
  EXPECT_TRUE(RegistryData::Parse("; comment only\n\n"));
}

TEST(RegistryText, LineEndsAndBlanksAroundTheSyntaxAreAccepted) {
  // The three spellings must all parse to the same data: CRLF line ends, blanks after the syntax
  // and around the equals sign, and indented lines with no newline at the end of the text.
  const char* texts[] = {
      "[CLSID\\{1}]\r\n@=\"x\"\r\n\"Name\"=\"y\"\r\n",
      "[CLSID\\{1}] \n@=\"x\"\t\n\"Name\" = \"y\"\n",
      "  [CLSID\\{1}]\n  @ = \"x\"\n\t\"Name\"=\"y\"",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::optional<RegistryData> data = RegistryData::Parse(text);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetValue("CLSID\\{1}", ""), "x");
    EXPECT_EQ(data->GetValue("CLSID\\{1}", "name"), "y");
  }
  size_t line = 0;
  EXPECT_FALSE(RegistryData::Parse("[a]\r\n@=\"1\"\r\noops\r\n", &line));
  EXPECT_EQ(line, 3u) << "the first damaged line is named";
}

TEST(RegistryText, UserKeysHideTheMachineKeysOfTheirName) {
  RegistryData user;
  user.SetValue("CLSID\\{1}\\InprocServer32", "", "/home/u/Vantry.so");
  RegistryData machine;
  machine.SetValue("clsid\\{1}\\inprocserver32", "", "/usr/lib/Vantry.so");
  machine.SetValue("clsid\\{1}\\inprocserver32", "ThreadingModel", "Both");
  machine.SetValue("CLSID\\{2}\\InprocServer32", "", "/usr/lib/Other.so");
  // Merging works by whole keys. The user's {1} key has no ThreadingModel, and the machine's
  // "Both" must not fill the gap, or one file's module would be paired with the other file's
  // threading model. Key {2}, absent from the user's data, is taken over.
  user.MergeUnder(machine);
  EXPECT_EQ(user.GetValue("CLSID\\{1}\\InprocServer32", ""), "/home/u/Vantry.so");
  EXPECT_FALSE(user.GetValue("CLSID\\{1}\\InprocServer32", "ThreadingModel"))
      << "a key is taken whole from one file";
  EXPECT_EQ(user.GetValue("CLSID\\{2}\\InprocServer32", ""), "/usr/lib/Other.so");
  // The machine spells the key as clsid, yet {1} is listed once, so the merge matches names
  // without regard to case.
  EXPECT_EQ(user.SubKeys("CLSID"), (std::vector<std::string>{"{1}", "{2}"}));
}

TEST(RegistryText, DeleteTreeTakesTheKeysBelowOnly) {
  RegistryData data;
  data.SetValue("A\\B", "", "1");
  data.SetValue("A\\B\\C", "", "2");
  // A\BC starts with the same characters as A\B but is its sibling. A prefix comparison that
  // ignored the separator would delete it too.
  data.SetValue("A\\BC", "", "3");
  EXPECT_TRUE(data.DeleteTree("a\\b"));
  EXPECT_FALSE(data.GetValue("A\\B\\C", ""));
  EXPECT_EQ(data.GetValue("A\\BC", ""), "3");
  EXPECT_FALSE(data.DeleteTree("A\\B"));
}

using RegistryCalls = TempRegistry;

TEST_F(RegistryCalls, SetGetDeleteAndEnumerate) {
  EXPECT_EQ(Get("CLSID\\{x}", nullptr), "<missing>") << "a missing file is an empty registry";
  // The value is written under a null name and read back below under "", which shows that the two
  // mean the same default value. In the file it stands as @.
  ASSERT_EQ(ComRegSetValue("CLSID\\{x}\\InprocServer32", nullptr, "/lib/x.so"), S_OK);
  ASSERT_EQ(ComRegSetValue("CLSID\\{x}\\InprocServer32", "ThreadingModel", "Apartment"), S_OK);
  EXPECT_EQ(Get("CLSID\\{x}\\InprocServer32", ""), "/lib/x.so");
  EXPECT_EQ(Get("CLSID\\{x}\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_NE(RegistryText().find("[CLSID\\{x}\\InprocServer32]\n@=\"/lib/x.so\"\n"
                                "\"ThreadingModel\"=\"Apartment\"\n"),
            std::string::npos)
      << RegistryText();

  char** names = nullptr;
  size_t count = 0;
  ASSERT_EQ(ComRegEnumKeys("CLSID", &names, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(names[0], "{x}");
  CoTaskMemFree(names);

  // CLSID exists merely as the parent of a deeper key, and deleting it still succeeds. The
  // repeated call finds nothing and returns S_FALSE, which is a success code, so a caller must
  // compare the status to tell the two apart.
  EXPECT_EQ(ComRegDeleteTree("CLSID"), S_OK);
  EXPECT_EQ(ComRegDeleteTree("CLSID"), S_FALSE);
  EXPECT_EQ(Get("CLSID\\{x}\\InprocServer32", ""), "<missing>");
}

TEST_F(RegistryCalls, MalformedKeysAndNamesAreRefused) {
  // In turn: no key, an empty first part, an empty last part, an empty middle part and a control
  // character.
  const char* keys[] = {"", "\\lead", "trail\\", "a\\\\b", "control\x01"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ComRegSetValue(key, nullptr, "v"), E_INVALIDARG);
  }
  // A newline is accepted inside a value, as the round trip above shows for RegistryData, but not
  // inside a name.
  EXPECT_EQ(ComRegSetValue("k", "line\nbreak", "v"), E_INVALIDARG);
  EXPECT_EQ(RegistryText(), "") << "nothing was written";
}

TEST_F(RegistryCalls, TransactionAppliesAllEditsAtOnce) {
  // Edits take effect in list order. A is set to "1" and then deleted by the third edit, so it
  // ends up missing. Had the deletion run first, A would still hold "1".
  const ComRegEdit edits[] = {{COM_REG_SET_VALUE, "A", nullptr, "1"},
                              {COM_REG_SET_VALUE, "A\\B", "n", "2"},
                              {COM_REG_DELETE_VALUE, "A", nullptr, nullptr}};
  ASSERT_EQ(ComRegApply(edits, 3), S_OK);
  EXPECT_EQ(Get("A", nullptr), "<missing>");
  EXPECT_EQ(Get("A\\B", "n"), "2");
  // The faulty edit comes second on purpose: the first is valid by itself, so finding C absent
  // proves that no part of a refused list reaches the file.
  const ComRegEdit bad[] = {{COM_REG_SET_VALUE, "C", nullptr, "3"},
                            {COM_REG_SET_VALUE, "", nullptr, "4"}};
  EXPECT_EQ(ComRegApply(bad, 2), E_INVALIDARG);
  EXPECT_EQ(Get("C", nullptr), "<missing>") << "a refused transaction changes nothing";
}

TEST_F(RegistryCalls, DamagedFileIsNeverOverwritten) {
  { std::ofstream(registry()) << "not a registry\n"; }
  // Even a write reports the read error, because the present content has to be parsed before an
  // edit can be added to it. Taking the damaged file as empty would replace whatever its owner had
  // in it.
  EXPECT_EQ(ComRegSetValue("A", nullptr, "1"), REGDB_E_READREGDB);
  char* value = nullptr;
  EXPECT_EQ(ComRegGetValue("A", nullptr, &value), REGDB_E_READREGDB);
  EXPECT_EQ(RegistryText(), "not a registry\n");
}

// The files a registry may wrongly be: each refused promptly with the file named, never read
// without end, waited on, or overwritten.
TEST_F(RegistryCalls, HostileFilesAreRefusedWithTheCause) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open of this
  // file would hang the test.
  const std::string fifo = folder() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = folder() + "/large";
  { std::ofstream create(large); }
  // The size is 67,108,864 + 1 bytes, one more than 64 MiB, so the file is just over the limit
  // named in the expected message.
  std::filesystem::resize_file(large, (64u << 20) + 1);  // sparse: no disk is used
  const std::string loop = folder() + "/loop";
  // The link's target is its own name, resolved in its own folder, so following it never reaches a
  // file.
  ASSERT_EQ(::symlink("loop", loop.c_str()), 0);
  const std::string damaged = folder() + "/damaged";
  { std::ofstream(damaged) << "[a]\n@=\"1\"\nnot a registry\n"; }
  struct Case {
    std::string file;
    const char* cause;
  };
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {folder(), "not a regular file"},
      {large, "larger than 64 MiB"},
      {loop, "symbolic links"},
      {damaged, "line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ::setenv("COM_REGISTRY", c.file.c_str(), 1);
    char* value = nullptr;
    EXPECT_EQ(ComRegGetValue("A", nullptr, &value), REGDB_E_READREGDB);
    // The error is fetched before the ComRegSetValue below, whose own failure could replace the
    // details of the read.
    const vantry::ComError read_error = vantry::ErrorFromStatus(REGDB_E_READREGDB);
    EXPECT_NE(read_error.source().find(c.file), std::string::npos) << read_error.what();
    EXPECT_NE(read_error.description().find(c.cause), std::string::npos) << read_error.what();
    // The write has to fail for each of these files, but the exact status is left open.
    EXPECT_NE(ComRegSetValue("A", nullptr, "1"), S_OK);
  }
  // The loop also tried to write to the damaged file, so its text is compared in full afterwards.
  std::ifstream file(damaged);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
            "[a]\n@=\"1\"\nnot a registry\n");
  EXPECT_FALSE(std::filesystem::exists(folder() + ".lock")) << "no lock beside a folder";
  EXPECT_FALSE(std::filesystem::exists(loop + ".lock")) << "no lock beside a loop";
}

TEST_F(RegistryCalls, ModeAndFolderStayReadableByOthers) {
  ASSERT_EQ(ComRegSetValue("A", nullptr, "1"), S_OK);
  // The process mask can be read through umask only by setting it, so it is set to 0 and put back
  // on the next line. With a mask of 022 the expected mode is 0644, with 077 it is 0600.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  struct stat status {};
  ASSERT_EQ(::stat(registry().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644 & ~umask) << "a new registry holds no secrets";
  // Neither mode equals the 0644 a new registry starts from, so a write that replaced the file
  // without carrying its mode over would show up here.
  for (const mode_t mode : {mode_t{0640}, mode_t{0604}}) {
    ASSERT_EQ(::chmod(registry().c_str(), mode), 0);
    ASSERT_EQ(ComRegSetValue("B", nullptr, "2"), S_OK);
    ASSERT_EQ(::stat(registry().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, mode) << "a registration keeps the file's mode";
  }
}

// Anyone who may open the lock file may hold its lock: only the registry's writers may open it,
// and a lock kept by another process fails a registration with its reason in bounded time.
TEST_F(RegistryCalls, TheLockOpensOnlyForWritersAndAHeldOneFailsInBoundedTime) {
  const std::string lock = registry() + ".lock";
  { std::ofstream(lock) << ""; }
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);  // as older builds made it
  ASSERT_EQ(ComRegSetValue("A", nullptr, "1"), S_OK);
  struct stat status {};
  ASSERT_EQ(::stat(lock.c_str(), &status), 0);
  // The lock's mode follows the registry's write bits. A new registry is writable by its owner
  // alone, so the existing 0644 lock is narrowed to 0600. After the chmod to 0664 below, the group
  // gains access and others still have none.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::chmod(registry().c_str(), 0664), 0);
  ASSERT_EQ(ComRegSetValue("B", nullptr, "2"), S_OK);
  ASSERT_EQ(::stat(lock.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0660u) << "the group may write the registry, so it may lock";
  // Changing to another user needs root, so this part is skipped for ordinary users.
  if (::geteuid() == 0) {
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      // The group is changed first: once the user is no longer root, setgid would be refused. Exit
      // code 2 marks a failed setup, and the parent treats it as a failure like 1.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(::open(lock.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
    }
    int exit_status = 0;
    ASSERT_EQ(::waitpid(reader, &exit_status, 0), reader);
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0)
        << "another user opened the lock file";
  }

  const std::string before = RegistryText();
  const int holder = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, so this separate open conflicts with the
  // registry's own even within one process. A shared lock is enough to hold off an exclusive one,
  // and it can be taken through a read-only descriptor.
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ComRegSetValue("C", nullptr, "3"), REGDB_E_WRITEREGDB);
  const auto waited = std::chrono::steady_clock::now() - started;
  const vantry::ComError error = vantry::ErrorFromStatus(REGDB_E_WRITEREGDB);
  EXPECT_NE(error.description().find("is locked by another process"), std::string::npos)
      << error.what();
  EXPECT_NE(error.source().find(lock), std::string::npos) << error.what();
  // The writer has to keep trying for at least 10 seconds and give up before 15, so this test
  // takes that long. The steady clock keeps changes of the system time out of the measurement.
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_EQ(RegistryText(), before);
  ::close(holder);
  // Closing the last descriptor dropped the lock, so the same call now succeeds and the earlier
  // failure left nothing behind that blocks it.
  EXPECT_EQ(ComRegSetValue("C", nullptr, "3"), S_OK);
}

TEST_F(RegistryCalls, KilledWritersLeaveNoTemporaryCopies) {
  { std::ofstream(registry() + ".tmp") << "half a registry"; }  // what a killed writer leaves
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The loop has no end, and the child leaves it through the parent's SIGKILL. The kill comes
    // after about 50 ms and may land at any step of a write.
    for (int k = 0;; ++k) ComRegSetValue(("K\\" + std::to_string(k)).c_str(), nullptr, "v");
  }
  ::usleep(50000);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The parent has reaped the child by now, so no other writer is active. This one registration
  // has to clear away both the planted .tmp file and whatever the killed child left.
  ASSERT_EQ(ComRegSetValue("After", nullptr, "1"), S_OK);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  // The lock file is expected to remain.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
  EXPECT_EQ(Get("After", nullptr), "1");
}

TEST_F(RegistryCalls, MachineRegistryIsReadAfterTheUsers) {
  { std::ofstream(system_registry()) << "[Shared]\n@=\"machine\"\n[Machine]\n@=\"m\"\n"; }
  ASSERT_EQ(ComRegSetValue("Shared", nullptr, "user"), S_OK);
  EXPECT_EQ(Get("Shared", nullptr), "user");
  EXPECT_EQ(Get("Machine", nullptr), "m");
  char* value = nullptr;
  // A scoped read looks at one file alone: the machine's value is visible here although the user's
  // key of the same name hides it in the merged lookup above.
  ASSERT_EQ(ComRegGetScopeValue(COM_REG_SYSTEM, "Shared", nullptr, &value), S_OK);
  EXPECT_STREQ(value, "machine");
  CoTaskMemFree(value);
  EXPECT_EQ(ComRegGetScopeValue(COM_REG_USER, "Machine", nullptr, &value), REGDB_E_KEYMISSING);
  EXPECT_EQ(RegistryText().find("Machine"), std::string::npos) << "writes go to the user's file";
  char* path = nullptr;
  ASSERT_EQ(ComRegGetScopePath(COM_REG_SYSTEM, &path), S_OK);
  EXPECT_EQ(path, system_registry());
  CoTaskMemFree(path);
  // Without a place for the user's file (no COM_REGISTRY, XDG_CONFIG_HOME, HOME), lookups see
  // the machine's.
  const char* home = std::getenv("HOME");
  // The text is copied because the pointer from getenv may no longer be valid once the variable is
  // removed.
  const std::string saved_home = home != nullptr ? home : "";
  ::unsetenv("COM_REGISTRY");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(Get("Shared", nullptr), "machine");
  EXPECT_EQ(ComRegGetPath(&path), E_FAIL);
  ::setenv("HOME", saved_home.c_str(), 1);
  ::setenv("COM_REGISTRY", registry().c_str(), 1);
  // A damaged machine registry is reported, not taken as empty.
  { std::ofstream(system_registry()) << "damaged\n"; }
  // The user's file has no Machine key, so the answer depends on the machine's file, and its
  // damage has to surface instead of a missing key.
  EXPECT_EQ(ComRegGetValue("Machine", nullptr, &value), REGDB_E_READREGDB);
}

// A machine-wide file that cannot be read is hidden like any other for the keys the user's file
// holds; a lookup it would have to answer fails naming it and the cause.
TEST_F(RegistryCalls, UnreadableMachineRegistryStandsAsideForTheUsers) {
  { std::ofstream(folder() + "/plain"); }
  // The path runs through a regular file, so open fails with "Not a directory" even for root.
  // Removing read permission would not stop root.
  const std::string unreadable = folder() + "/plain/registry";  // open() fails: not a folder
  ::setenv("COM_SYSTEM_REGISTRY", unreadable.c_str(), 1);
  ASSERT_EQ(ComRegSetValue("Mine.Class\\CLSID", nullptr, "{00000000-0000-0000-0000-0000000000AB}"),
            S_OK);
  EXPECT_EQ(Get("Mine.Class\\CLSID", nullptr), "{00000000-0000-0000-0000-0000000000AB}");
  // The key exists in the user's file, so a value it lacks is simply missing, and the unreadable
  // machine file does not turn that into an error.
  EXPECT_EQ(Get("Mine.Class\\CLSID", "other"), "<missing>") << "the user's key answers whole";
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Mine.Class", &clsid), S_OK);

  char* value = nullptr;
  EXPECT_EQ(ComRegGetValue("Theirs", nullptr, &value), REGDB_E_READREGDB);
  vantry::ComError error = vantry::ErrorFromStatus(REGDB_E_READREGDB);
  EXPECT_EQ(error.source(), "component registry " + unreadable);
  EXPECT_EQ(error.description(), "cannot open the file: Not a directory");
  // CO_E_CLASSSTRING would claim that the class is not registered, which nobody can know while the
  // machine's file cannot be read.
  EXPECT_EQ(CLSIDFromProgID(u"Theirs.Class", &clsid), REGDB_E_READREGDB);
  error = vantry::ErrorFromStatus(REGDB_E_READREGDB);
  EXPECT_EQ(error.source(), "component registry " + unreadable) << "not \"not registered\"";
}

// What a client helper reports when creation fails for want of a registration.
TEST_F(RegistryCalls, LookupFailuresNameTheFilesAndTheCause) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Missing.Class", &clsid), CO_E_CLASSSTRING);
  vantry::ComError error = vantry::ErrorFromStatus(CO_E_CLASSSTRING);
  // Both files are named because a registration in either one would have satisfied the lookup.
  EXPECT_EQ(error.source(), "component registry " + registry() + " or " + system_registry());
  EXPECT_NE(error.description().find("Missing.Class is not registered"), std::string::npos);

  const std::string key = "CLSID\\{00000000-0000-0000-0000-0000000000AB}\\InprocServer32";
  ASSERT_EQ(ComRegSetValue(key.c_str(), nullptr, "/no/such/module.so"), S_OK);
  ASSERT_EQ(CLSIDFromString(u"{00000000-0000-0000-0000-0000000000AB}", &clsid), S_OK);
  IUnknown* object = nullptr;
  // The class is found in the registry and the failure comes from its module, so the status and
  // the text point at the file path and not at a missing registration.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CO_E_DLLNOTFOUND);
  error = vantry::ErrorFromStatus(CO_E_DLLNOTFOUND);
  EXPECT_NE(error.description().find("/no/such/module.so"), std::string::npos) << error.what();
}

TEST_F(RegistryCalls, LinkedFileIsWrittenThroughTheLink) {
  const std::string real = folder() + "/real-registry";
  ASSERT_EQ(ComRegSetValue("A", nullptr, "1"), S_OK);
  // The file moves away and a link takes its old name. A writer that renamed a new copy onto that
  // name would replace the link and leave the real file without B.
  ASSERT_EQ(::rename(registry().c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), registry().c_str()), 0);
  ASSERT_EQ(ComRegSetValue("B", nullptr, "2"), S_OK);
  std::ifstream file(real);
  const std::string text(std::istreambuf_iterator<char>(file), {});
  EXPECT_NE(text.find("[A]"), std::string::npos);
  EXPECT_NE(text.find("[B]"), std::string::npos);
  // readlink adds no terminating zero, so one byte of the zeroed buffer stays unused. On anything
  // but a symbolic link the call returns -1.
  char target[512] = {};
  EXPECT_GT(::readlink(registry().c_str(), target, sizeof target - 1), 0) << "still a link";
}

TEST_F(RegistryCalls, DanglingLinkCreatesItsTarget) {
  const std::string real = folder() + "/sub/real-registry";
  // The relative target counts from the link's own folder, not from the working directory. The
  // test does not create "sub", so the write has to make the folder as well as the file.
  ASSERT_EQ(::symlink("sub/real-registry", registry().c_str()), 0);
  ASSERT_EQ(ComRegSetValue("A", nullptr, "1"), S_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(registry()));
  EXPECT_TRUE(std::filesystem::is_regular_file(real));
  EXPECT_EQ(Get("A", nullptr), "1");
}

// Writers through a link and through the file's own name share one lock.
TEST_F(RegistryCalls, WritersThroughALinkAndTheFileLoseNoKeys) {
  const std::string real = folder() + "/real-registry";
  const std::string link = folder() + "/link";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  constexpr int kKeys = 60;
  InProcesses(2, [&](int p) {
    // Each child sets the variable in its own copy of the environment, so one process writes
    // through the link and the other through the file's name.
    const std::string& name = p == 0 ? real : link;
    ::setenv("COM_REGISTRY", name.c_str(), 1);
    int failures = 0;
    for (int k = 0; k < kKeys; ++k) {
      // The prefixes keep the two writers' keys apart. Neither can overwrite the other's, so a
      // missing key afterwards means that one writer saved a copy read before the other's change.
      const std::string key = (name == link ? "L\\" : "R\\") + std::to_string(k);
      if (ComRegSetValue(key.c_str(), nullptr, "v") != S_OK) ++failures;
    }
    return failures;
  });
  ::setenv("COM_REGISTRY", real.c_str(), 1);
  for (const char* prefix : {"L\\", "R\\"}) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(Get((prefix + std::to_string(k)).c_str(), nullptr), "v") << prefix << k;
    }
  }
}

TEST_F(RegistryCalls, ConcurrentProcessesLoseNoKeys) {
  constexpr int kProcesses = 4;
  constexpr int kKeysEach = 40;
  InProcesses(kProcesses, [&](int p) {
    int failures = 0;
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string key = "P" + std::to_string(p) + "\\K" + std::to_string(k);
      // The value repeats the key, so the final check finds mixed-up entries as well as lost ones
      // among the 4 * 40 = 160 keys.
      if (ComRegSetValue(key.c_str(), "n", key.c_str()) != S_OK) ++failures;
      // Every state a reader sees parses.
      char* value = nullptr;
      if (ComRegGetValue(key.c_str(), "n", &value) != S_OK) ++failures;
      CoTaskMemFree(value);
    }
    return failures;
  });
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string key = "P" + std::to_string(p) + "\\K" + std::to_string(k);
      ASSERT_EQ(Get(key.c_str(), "n"), key);
    }
  }
}

TEST_F(RegistryCalls, ConcurrentThreadsLoseNoKeys) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < 25; ++k) {
        const std::string key = "T" + std::to_string(t) + "\\" + std::to_string(k);
        // The status is not checked here because a failed write shows up as a missing key in the
        // loop below, which reads all 4 * 25 = 100 keys after the threads have joined.
        ComRegSetValue(key.c_str(), nullptr, key.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < 25; ++k) {
      const std::string key = "T" + std::to_string(t) + "\\" + std::to_string(k);
      EXPECT_EQ(Get(key.c_str(), nullptr), key);
    }
  }
}

// The installed layout is checked by the package test; here, a runtime in its build tree has no
// modules' folder beside it, and names that are no file name are refused.
TEST(RegistryLocation, InstalledServerIsOnlyAFileInTheModulesFolder) {
  const struct {
    const char* file_name;
    HRESULT status;
  } cases[] = {
      {"Vantry.so", CO_E_DLLNOTFOUND},
      {"", E_INVALIDARG},
      {"../libcomrt.so", E_INVALIDARG},
      {nullptr, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name == nullptr ? "null" : c.file_name);
    // The pointer starts as a non-null marker that is never dereferenced, so the check below
    // proves that the call itself sets it to null when it fails.
    char* path = reinterpret_cast<char*>(1);
    EXPECT_EQ(ComRegGetInstalledServer(c.file_name, &path), c.status);
    EXPECT_EQ(path, nullptr);
  }
  EXPECT_EQ(ComRegGetInstalledServer("Vantry.so", nullptr), E_POINTER);
}

TEST(RegistryLocation, EnvironmentChoosesTheFile) {
  struct Case {
    const char* com_registry;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // COM_REGISTRY comes first, then XDG_CONFIG_HOME, then .config under HOME. An empty COM_REGISTRY
  // counts as unset, and a relative XDG_CONFIG_HOME is passed over in favour of HOME.
  const Case cases[] = {
      {"/tmp/r", "/x", "/h", "/tmp/r"},
      {nullptr, "/x", "/h", "/x/vantry-com/registry"},
      {"", nullptr, "/h", "/h/.config/vantry-com/registry"},
      {nullptr, "relative", "/h", "/h/.config/vantry-com/registry"},
  };
  // An unset variable and an empty one are different cases here, so null removes the variable
  // instead of storing "".
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    set("COM_REGISTRY", c.com_registry);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    char* path = nullptr;
    ASSERT_EQ(ComRegGetPath(&path), S_OK);
    EXPECT_STREQ(path, c.expected);
    CoTaskMemFree(path);
  }
  ::unsetenv("COM_REGISTRY");
}

}  // namespace
