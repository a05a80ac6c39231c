// The digest of bytes in pieces, when a file's stamp may recur, and a version told by its bytes
// where its stamp alone cannot tell it.
#include "platform/fs/file_version.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/fs/content_digest.h"
#include "tests/testing/temp_dir.h"

namespace vantry::fs {
namespace {

using testing::WriteFile;

// The digest is told the total length first and then fed piece by piece. Sizes 1, 8 and 1000
// divide the 1000 bytes evenly; 3, 13, 64 and 999 leave a shorter last piece, which must count
// just as much.
TEST(ContentDigest, PiecesOfAnySizeGiveTheDigestOfTheWholeAndJournalsKeepTheirs) {
  std::string bytes(1000, 'x');
  // Every seventh byte gets the low 8 bits of its index, so 259 is stored as 3, and byte 0 is a
  // NUL.
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  for (const std::size_t piece : {1u, 3u, 8u, 13u, 64u, 999u, 1000u}) {
    SCOPED_TRACE(piece);
    ContentDigest digest(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // substr cuts the last piece at the end: with pieces of 13, the one at 988 has 12 bytes.
      digest.Add(std::string_view(bytes).substr(at, piece));
    }
    EXPECT_EQ(digest.Value(), DigestOf(bytes));
  }
  // What journals written before hold: the digest may not change.
  EXPECT_EQ(DigestOf(""), 0x4A55D0FD950A5220u);
  EXPECT_EQ(DigestOf("vantryJ1"), 0xAF4842BCC06700F8u);
  EXPECT_EQ(DigestOf("<?xml version=\"1.0\"?>\n<vantry/>\n"), 0x3959CA3FA2A0ECBBu);
  // A byte changed, moved or added.
  std::string other = bytes;
  // Index 500 is no multiple of 7, so this turns an 'x' into a 'y' and keeps the length.
  other[500] = static_cast<char>(other[500] ^ 1);
  EXPECT_NE(DigestOf(other), DigestOf(bytes));
  // A rotation by one keeps the length and the set of bytes; only their order can change the
  // digest.
  EXPECT_NE(DigestOf(bytes.substr(1) + bytes[0]), DigestOf(bytes));
  EXPECT_NE(DigestOf(bytes + '\0'), DigestOf(bytes));
}

TEST(FileStamp, MayRecurWithoutAGenerationOrWithWholeSecondsJustSet) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  // Rounded down to a whole second, so that adding 5 or 9 ns below makes a time that is surely not
  // whole.
  const std::int64_t now = StampClockNow() / kSecond * kSecond;
  struct Case {
    const char* what;
    std::uint64_t generation;
    std::int64_t modified_ns;
    std::int64_t changed_ns;
    bool recurs;
  };
  // Without a generation the times don't matter. With one, both times must be whole and the change
  // less than 2 s old: for a change 3 s ago the window ended at now - 1 s.
  for (const Case& each : {
           Case{"fine times and a generation", 7, now + 5, now + 9, false},
           Case{"fine times, no generation", 0, now + 5, now + 9, true},
           Case{"whole seconds, changed now", 7, now, now, true},
           Case{"whole seconds, changed a second ago", 7, now - kSecond, now - kSecond, true},
           Case{"whole seconds, changed 3 s ago", 7, now - 3 * kSecond, now - 3 * kSecond, false},
           Case{"whole seconds an hour ago, no generation", 0, now - 3600 * kSecond,
                now - 3600 * kSecond, true},
           Case{"a modification time set to a whole second", 7, now, now + 9, false},
       }) {
    SCOPED_TRACE(each.what);
    const FileStamp stamp{.device = 1,
                          .file = 12,
                          .generation = each.generation,
                          .size = 100,
                          .modified_ns = each.modified_ns,
                          .changed_ns = each.changed_ns};
    EXPECT_EQ(StampMayRecur(stamp), each.recurs);
  }
}

// On a file system that keeps no generations (tmpfs), the bytes decide: the version holds only
// while they are the ones the digest was made of.
TEST(FileVersion, WhereTheStampMayRecurTheBytesDecide) {
  // The keyword struct is needed, as the function statfs hides the type of the same name.
  struct statfs info;
  if (::statfs("/dev/shm", &info) != 0 || info.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  // The process id keeps test processes running at once out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::path("/dev/shm") / ("vantry-version-" + std::to_string(::getpid()));
  std::filesystem::create_directory(folder);
  const std::string path = (folder / "s.xml").string();
  const std::string content = "<vantry><k>value0</k></vantry>";
  WriteFile(path, content);
  const std::optional<FileStamp> stamp = StampOf(path);
  ASSERT_TRUE(stamp);
  ASSERT_TRUE(StampMayRecur(*stamp));

  FileVersion same(*stamp, DigestOf(content));
  EXPECT_TRUE(same.StillAt(path));
  // With generation 0 the stamp never settles, so this second call reads and digests the file
  // again.
  EXPECT_TRUE(same.StillAt(path));
  // Same stamp and same length, value9 for value0: only the digest can tell them apart.
  FileVersion other_bytes(*stamp, DigestOf("<vantry><k>value9</k></vantry>"));
  EXPECT_FALSE(other_bytes.StillAt(path)) << "a stamp that may recur was trusted alone";
  FileVersion unknown_bytes(*stamp, std::nullopt);
  EXPECT_FALSE(unknown_bytes.StillAt(path));
  std::optional<FileVersion> saved = VersionIfHolding(path, content);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->StillAt(path));
  // As long as the old content, so the size can't give the change away.
  WriteFile(path, "<vantry><k>value1</k></vantry>");
  EXPECT_FALSE(same.StillAt(path));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantry::fs
