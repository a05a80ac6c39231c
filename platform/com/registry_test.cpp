// The registry file: its text form, the ComReg* calls on a registry of the test's own, and
// concurrent registrations from several processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/registry_file.h"
#include "platform/com/testdata/temp_registry.h"
#include "vantry/com_api.h"
#include "vantry/com_registry.h"

namespace {

using vantry::com::RegistryData;
using vantry::com::testing::TempRegistry;

std::string Get(const char* key, const char* name) {
  char* value = nullptr;
  if (ComRegGetValue(key, name, &value) != S_OK) return "<missing>";
  std::string result = value;
  CoTaskMemFree(value);
  return result;
}

TEST(RegistryText, RoundTripKeepsEscapedTextsAndOrder) {
  RegistryData data;
  data.SetValue("CLSID\\{1}\\InprocServer32", "", "/path with \"quotes\"\\and\nnewline");
  data.SetValue("CLSID\\{1}\\InprocServer32", "ThreadingModel", "Apartment");
  data.SetValue("ProgID", "", "");
  const std::string text = data.Serialize();
  std::optional<RegistryData> parsed = RegistryData::Parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Serialize(), text);
  EXPECT_EQ(parsed->GetValue("clsid\\{1}\\inprocserver32", ""),
            "/path with \"quotes\"\\and\nnewline")
      << "keys and names compare without regard to case";
  EXPECT_EQ(parsed->GetValue("CLSID\\{1}\\InprocServer32", "threadingmodel"), "Apartment");
  EXPECT_EQ(parsed->SubKeys(""), (std::vector<std::string>{"CLSID", "ProgID"}));
  EXPECT_EQ(parsed->SubKeys("CLSID"), std::vector<std::string>{"{1}"});
}

TEST(RegistryText, DamagedTextIsRefused) {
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
  EXPECT_TRUE(RegistryData::Parse("; comment only\n\n"));
}

TEST(RegistryText, DeleteTreeTakesTheKeysBelowOnly) {
  RegistryData data;
  data.SetValue("A\\B", "", "1");
  data.SetValue("A\\B\\C", "", "2");
  data.SetValue("A\\BC", "", "3");
  EXPECT_TRUE(data.DeleteTree("a\\b"));
  EXPECT_FALSE(data.GetValue("A\\B\\C", ""));
  EXPECT_EQ(data.GetValue("A\\BC", ""), "3");
  EXPECT_FALSE(data.DeleteTree("A\\B"));
}

using RegistryCalls = TempRegistry;

TEST_F(RegistryCalls, SetGetDeleteAndEnumerate) {
  EXPECT_EQ(Get("CLSID\\{x}", nullptr), "<missing>") << "a missing file is an empty registry";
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

  EXPECT_EQ(ComRegDeleteTree("CLSID"), S_OK);
  EXPECT_EQ(ComRegDeleteTree("CLSID"), S_FALSE);
  EXPECT_EQ(Get("CLSID\\{x}\\InprocServer32", ""), "<missing>");
}

TEST_F(RegistryCalls, MalformedKeysAndNamesAreRefused) {
  const char* keys[] = {"", "\\lead", "trail\\", "a\\\\b", "control\x01"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ComRegSetValue(key, nullptr, "v"), E_INVALIDARG);
  }
  EXPECT_EQ(ComRegSetValue("k", "line\nbreak", "v"), E_INVALIDARG);
  EXPECT_EQ(RegistryText(), "") << "nothing was written";
}

TEST_F(RegistryCalls, TransactionAppliesAllEditsAtOnce) {
  const ComRegEdit edits[] = {{COM_REG_SET_VALUE, "A", nullptr, "1"},
                              {COM_REG_SET_VALUE, "A\\B", "n", "2"},
                              {COM_REG_DELETE_VALUE, "A", nullptr, nullptr}};
  ASSERT_EQ(ComRegApply(edits, 3), S_OK);
  EXPECT_EQ(Get("A", nullptr), "<missing>");
  EXPECT_EQ(Get("A\\B", "n"), "2");
  const ComRegEdit bad[] = {{COM_REG_SET_VALUE, "C", nullptr, "3"},
                            {COM_REG_SET_VALUE, "", nullptr, "4"}};
  EXPECT_EQ(ComRegApply(bad, 2), E_INVALIDARG);
  EXPECT_EQ(Get("C", nullptr), "<missing>") << "a refused transaction changes nothing";
}

TEST_F(RegistryCalls, DamagedFileIsNeverOverwritten) {
  { std::ofstream(registry()) << "not a registry\n"; }
  EXPECT_EQ(ComRegSetValue("A", nullptr, "1"), REGDB_E_READREGDB);
  char* value = nullptr;
  EXPECT_EQ(ComRegGetValue("A", nullptr, &value), REGDB_E_READREGDB);
  EXPECT_EQ(RegistryText(), "not a registry\n");
}

TEST_F(RegistryCalls, LinkedFileIsWrittenThroughTheLink) {
  const std::string real = folder() + "/real-registry";
  ASSERT_EQ(ComRegSetValue("A", nullptr, "1"), S_OK);
  ASSERT_EQ(::rename(registry().c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), registry().c_str()), 0);
  ASSERT_EQ(ComRegSetValue("B", nullptr, "2"), S_OK);
  std::ifstream file(real);
  const std::string text(std::istreambuf_iterator<char>(file), {});
  EXPECT_NE(text.find("[A]"), std::string::npos);
  EXPECT_NE(text.find("[B]"), std::string::npos);
  char target[512] = {};
  EXPECT_GT(::readlink(registry().c_str(), target, sizeof target - 1), 0) << "still a link";
}

TEST_F(RegistryCalls, ConcurrentProcessesLoseNoKeys) {
  constexpr int kProcesses = 4;
  constexpr int kKeysEach = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int k = 0; k < kKeysEach; ++k) {
        const std::string key = "P" + std::to_string(p) + "\\K" + std::to_string(k);
        if (ComRegSetValue(key.c_str(), "n", key.c_str()) != S_OK) ++failures;
        // Every state a reader sees parses.
        char* value = nullptr;
        if (ComRegGetValue(key.c_str(), "n", &value) != S_OK) ++failures;
        CoTaskMemFree(value);
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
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

TEST(RegistryLocation, EnvironmentChoosesTheFile) {
  struct Case {
    const char* com_registry;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/tmp/r", "/x", "/h", "/tmp/r"},
      {nullptr, "/x", "/h", "/x/vantry-com/registry"},
      {"", nullptr, "/h", "/h/.config/vantry-com/registry"},
      {nullptr, "relative", "/h", "/h/.config/vantry-com/registry"},
  };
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
