// The version block's binary form: round trip, translation text, refusal of damaged data.
#include "platform/resources/version_block.h"

#include <gtest/gtest.h>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::resources {
namespace {

// Builds one filled block that the tests encode, query and damage. Its values cover edge cases:
// the largest 16-bit number, keys out of alphabetical order, a two-byte character, quotes, a line
// break and an empty value.
VersionBlock Sample() {
  VersionBlock block;
  block.file_version = {1, 0, 0, 65535};
  block.product_version = {2, 3, 4, 5};
  block.file_type = FileType::kDynamicLibrary;
  block.language = 0x0409;
  block.code_page = 0x04B0;
  block.strings = {{"CompanyName", "Vantry developers"},
                   {"ProductName", "Vantry"},
                   {"Comments", "caf\xC3\xA9 \"quoted\"\n"},
                   {"OLESelfRegister", ""}};
  return block;
}

TEST(VersionBlock, RoundTripsKeepingStringOrder) {
  const VersionBlock block = Sample();
  // Equality compares the string vector element by element, so a changed order would fail too.
  EXPECT_EQ(DecodeVersionBlock(EncodeVersionBlock(block)), block);
  // A default block covers the case of zero strings.
  EXPECT_EQ(DecodeVersionBlock(EncodeVersionBlock(VersionBlock{})), VersionBlock{});
}

TEST(VersionBlock, TranslationIsEightUpperCaseHexDigits) {
  EXPECT_EQ(Sample().Translation(), "040904B0");
  VersionBlock other;
  other.language = 0x0407;
  other.code_page = 0x04E4;
  EXPECT_EQ(other.Translation(), "040704E4");
}

TEST(VersionBlock, FindMatchesKeysExactly) {
  const VersionBlock block = Sample();
  ASSERT_NE(block.Find("ProductName"), nullptr);
  EXPECT_EQ(*block.Find("ProductName"), "Vantry");
  EXPECT_EQ(block.Find("productname"), nullptr);
  EXPECT_EQ(block.Find("InternalName"), nullptr);
}

TEST(VersionBlock, DamagedDataIsRefused) {
  const std::string data = EncodeVersionBlock(Sample());
  std::vector<std::string> damaged = {data + "x", "XVER" + data.substr(4), ""};
  // Adds every proper prefix, so a cut inside any field is tried; the empty input is already in
  // the list.
  for (std::size_t size = 1; size < data.size(); ++size) damaged.push_back(data.substr(0, size));
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    try {
      DecodeVersionBlock(bytes);
      // Records the failure and goes on, so the remaining inputs are still tried; the trace names
      // the size of the one accepted.
      ADD_FAILURE() << "accepted";
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Number, runtime::kPathFileAccessError);
      // rfind with position 0 matches only at the start; the detail in brackets varies with the
      // damage.
      EXPECT_EQ(error.Description.rfind("Damaged version block", 0), 0u) << error.Description;
    }
  }
}

}  // namespace
}  // namespace vantry::resources
