// The resource blob: what is encoded comes back, and damaged blobs are refused, not misread.
#include "platform/resources/resource_blob.h"

#include <gtest/gtest.h>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::resources {
namespace {

// Checks the blob format with records that cover embedded zeros, a byte above 0x7F, empty data and
// the largest id and language. One test encodes and decodes them and compares the fields; the
// other derives damaged copies from the same encoding and expects each to raise an error naming
// its origin.
const std::vector<ResourceRecord> kRecords = {
    {"STRING", 20000, 1033, "first"},
    {"TYPELIB", 1, 0, std::string("\0\1\2 binary\xFF", 11)},
    {"STRING", 7, 1031, ""},
    {"VERSION", 0xFFFFFFFF, 0xFFFF, "last"},
};

TEST(ResourceBlob, RoundTripsWithDataOnEightByteBoundaries) {
  const std::string blob = EncodeResources(kRecords);
  const std::vector<Resource> entries = DecodeResources(blob, "test");
  ASSERT_EQ(entries.size(), kRecords.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].type, kRecords[i].type);
    EXPECT_EQ(entries[i].id, kRecords[i].id);
    EXPECT_EQ(entries[i].language, kRecords[i].language);
    EXPECT_EQ(entries[i].data, kRecords[i].data);
    // Measured from the start of the blob, which the views point into, since the format aligns
    // offsets and not memory addresses.
    EXPECT_EQ((entries[i].data.data() - blob.data()) % 8, 0);
  }
  EXPECT_TRUE(DecodeResources("", "test").empty());
  EXPECT_TRUE(DecodeResources(EncodeResources({}), "test").empty());
}

TEST(ResourceBlob, DamagedBlobsAreRefusedNamingTheirOrigin) {
  const std::string blob = EncodeResources(kRecords);
  std::vector<std::string> damaged;
  // Even a blob short of one byte must fail, because the last record's data ends exactly at the
  // blob's end. Size 0 is left out, as an empty blob is valid.
  for (std::size_t size = 1; size < blob.size(); ++size) damaged.push_back(blob.substr(0, size));
  std::string bad_magic = blob;
  bad_magic[0] = 'X';
  std::string bad_version = blob;
  bad_version[4] = 2;
  std::string huge_count = blob;
  // Byte 11 is the top byte of the little-endian count at offset 8, so 4 entries become
  // 0x7F000004, more than the blob can hold.
  huge_count[11] = '\x7F';
  std::string wild_offset = blob;
  wild_offset[16 + 16 + 3] = '\x7F';  // first entry's data offset
  damaged.insert(damaged.end(), {bad_magic, bad_version, huge_count, wild_offset});

  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    try {
      DecodeResources(bytes, "'module.so'");
      ADD_FAILURE() << "accepted";
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Number, runtime::kPathFileAccessError);
      EXPECT_EQ(error.Description.rfind("'module.so': damaged resource section", 0), 0u)
          << error.Description;
    }
  }
}

}  // namespace
}  // namespace vantry::resources
