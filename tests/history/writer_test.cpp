// The writers' loop as the checker relies on it: reads of an instance's copy are logged from the
// start of the instance's last acknowledged open or write (failed ones leave the copy's age
// alone), and nothing is read or written through an instance whose open failed.
#include "tests/history/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace vantry::history {
namespace {

TEST(HistoryWriter, ReadsStartAtTheInstancesLastAcknowledgedOperation) {
  testing::TempDir folder;
  WriterOptions options;
  options.folder = folder.path().string();
  options.ops = 300;
  options.seconds = 0;
  int calls = 0;
  WriterClient client;
  client.batches = true;
  client.open = [&]() -> std::string { return ++calls % 5 == 0 ? "busy" : ""; };
  client.apply = [&](const std::vector<Change>&) -> std::string {
    return ++calls % 3 == 0 ? "0x800A0005" : "";
  };
  client.read = [&](Change& key) -> std::string {
    key.value = "seen";
    return "";
  };
  ASSERT_EQ(RunWriter(options, "w0", 7, client), 0);

  int reads = 0, failed_writes = 0, failed_opens = 0;
  bool open = false;
  std::int64_t acknowledged = -1;
  for (const Operation& op : ReadFolder(options.folder)) {
    SCOPED_TRACE(op.line);
    if (op.kind == Kind::kOpen) {
      open = op.ok;
      failed_opens += op.ok ? 0 : 1;
      if (op.ok) acknowledged = op.start;
    } else if (op.kind == Kind::kRead) {
      ++reads;
      EXPECT_TRUE(open);
      EXPECT_EQ(op.start, acknowledged);
      EXPECT_GE(op.end, op.start);
    } else {
      EXPECT_TRUE(open);
      failed_writes += op.ok ? 0 : 1;
      if (op.ok) acknowledged = op.start;
    }
  }
  // The history exercised every case above.
  EXPECT_GT(reads, 20);
  EXPECT_GT(failed_writes, 20);
  EXPECT_GT(failed_opens, 0);
}

}  // namespace
}  // namespace vantry::history
