// A save that the file system refuses leaves the old file byte for byte; a save it allows writes
// the whole new file. Full disks, size limits, read-only folders and files, links, modes and
// missing folders, each through the store as an application saves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store/cVantry.h"
#include "tests/reliability/mounts.h"
#include "tests/reliability/settings_files.h"
#include "tests/testing/file_size_limit.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

namespace fs = std::filesystem;
using reliability::Mount;

enum class Outcome { kOldKept, kNewWritten };

// What a fault case sets up around one save: the file the store is opened on, the folders that
// must hold no stray file afterwards, and whatever undoes the fault when it is destroyed.
struct Fault {
  std::string open_path;
  std::vector<std::string> clean_folders;
  std::vector<std::shared_ptr<void>> undo;
  std::string skip;  // why the case cannot run here, or empty
};

// Each case gets a fresh folder "data" holding "settings.xml", already written.
struct FaultCase {
  const char* name;  // a test name
  std::function<Fault(const fs::path& data)> inject;
  std::size_t value_bytes;
  Outcome expected;
};

std::string NeedsMounts() {
  if (::geteuid() != 0) return "mounting needs root";
  const std::string reason = reliability::PrepareMounts();
  return reason.empty() ? "" : "mounting is not possible here: " + reason;
}

template <typename T>
std::shared_ptr<void> Keep(T&& value) {
  return std::make_shared<std::decay_t<T>>(std::forward<T>(value));
}

Fault Plain(const fs::path& data) {
  Fault fault;
  fault.open_path = (data / "settings.xml").string();
  fault.clean_folders = {data.string()};
  return fault;
}

// Test names for the table's rows; GoogleTest would otherwise print their bytes.
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

const std::vector<FaultCase> kFaultCases = {
    {"FullDiskOnA256KTmpfs",
     [](const fs::path& data) {
       Fault fault = Plain(data);
       fault.skip = NeedsMounts();
       if (!fault.skip.empty()) return fault;
       const std::string old = testing::ReadFile(fault.open_path);
       fault.undo.push_back(Keep(Mount::Tmpfs(data.string(), 256 << 10)));
       testing::WriteFile(fault.open_path, old);
       return fault;
     },
     512 << 10, Outcome::kOldKept},
    {"FileSizeLimit",
     [](const fs::path& data) {
       Fault fault = Plain(data);
       fault.undo.push_back(std::make_shared<testing::FileSizeLimit>(64 << 10));
       return fault;
     },
     128 << 10, Outcome::kOldKept},
    {"ReadOnlyFolder",
     [](const fs::path& data) {
       Fault fault = Plain(data);
       if (::geteuid() != 0) {
         fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
         return fault;
       }
       fault.skip = NeedsMounts();
       if (fault.skip.empty()) fault.undo.push_back(Keep(Mount::ReadOnlyBind(data.string())));
       return fault;
     },
     100, Outcome::kOldKept},
    {"ReadOnlyFile",
     [](const fs::path& data) {
       // Root may write any file, so for root the file is bound onto itself read-only.
       Fault fault = Plain(data);
       if (::geteuid() != 0) {
         fs::permissions(data / "settings.xml", fs::perms::owner_read | fs::perms::group_read);
         return fault;
       }
       fault.skip = NeedsMounts();
       if (fault.skip.empty()) fault.undo.push_back(Keep(Mount::ReadOnlyBind(fault.open_path)));
       return fault;
     },
     100, Outcome::kOldKept},
    {"SymbolicLinkIntoAnotherFolder",
     [](const fs::path& data) {
       const fs::path real = data.parent_path() / "real";
       fs::create_directory(real);
       fs::rename(data / "settings.xml", real / "settings.xml");
       fs::create_symlink("../real/settings.xml", data / "link.xml");
       Fault fault = Plain(data);
       fault.open_path = (data / "link.xml").string();
       fault.clean_folders.push_back(real.string());
       return fault;
     },
     100, Outcome::kNewWritten},
    {"Mode0640",
     [](const fs::path& data) {
       fs::permissions(data / "settings.xml",
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       return Plain(data);
     },
     100, Outcome::kNewWritten},
};

struct FileState {
  bool exists = false;
  bool is_link = false;
  fs::perms mode{};
  std::string bytes;
};

FileState StateOf(const fs::path& path) {
  FileState state;
  std::error_code error;
  state.is_link = fs::is_symlink(fs::symlink_status(path, error));
  if (!fs::exists(path, error)) return state;
  state.exists = true;
  state.mode = fs::status(path).permissions();
  state.bytes = testing::ReadFile(path.string());
  return state;
}

class SaveFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SaveFaults, LeaveTheOldFileByteForByteOrTheWholeNewOne) {
  const FaultCase& fault_case = GetParam();
  testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  {
    cVantry writer;
    ASSERT_TRUE(writer.OpenXMLFile((data / "settings.xml").string()));
    writer.SaveSetting("app", "window", "left", "120");
    writer.SaveSetting("app", "window", "note", "kept & whole");
  }

  Fault fault = fault_case.inject(data);
  if (!fault.skip.empty()) GTEST_SKIP() << fault.skip;
  const FileState before = StateOf(fault.open_path);
  const std::string value(fault_case.value_bytes, 'n');
  {
    cVantry store;
    ASSERT_TRUE(store.OpenXMLFile(fault.open_path, false));
    store.SaveSetting("app", "window", "left", value);
  }
  fault.undo.clear();

  const FileState after = StateOf(fault.open_path);
  ASSERT_TRUE(after.exists);
  EXPECT_EQ(after.is_link, before.is_link);
  EXPECT_EQ(after.mode, before.mode);
  if (fault_case.expected == Outcome::kOldKept) {
    EXPECT_EQ(after.bytes, before.bytes) << "the old file was changed";
  } else {
    cVantry reader;
    ASSERT_TRUE(reader.OpenXMLFile(fault.open_path, false));
    EXPECT_EQ(reader.GetSetting("app", "window", "left"), value);
    EXPECT_EQ(reader.GetSetting("app", "window", "note"), "kept & whole");
  }
  for (const std::string& folder : fault.clean_folders) {
    EXPECT_EQ(reliability::StrayEntries(folder, {"settings.xml", "link.xml"}),
              std::vector<std::string>{})
        << "in " << folder;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(SaveFaultsMissingFolder, CreatingThereWritesNothingAnywhere) {
  testing::TempDir dir;
  cVantry store;
  EXPECT_ANY_THROW(store.OpenXMLFile(dir.File("missing/settings.xml")));
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(reliability::StrayEntries(dir.path().string(), {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantry
