// Numbered errors: numbers, texts of the message table, placeholder substitution and the errors
// raised in place of a component error.
#include "support/modErrorHandler.h"

#include <gtest/gtest.h>

#include "platform/resources/resources.h"
#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"

namespace vantry::modErrorHandler {
namespace {

using runtime::RaisedError;

// Test messages compiled into this binary (testdata/test_messages.rc).
constexpr std::int32_t kMsgPlaceholders = 1;  // "Cannot open %file% as %mode%: %file% is busy"
constexpr std::int32_t kMsgChain = 2;         // "<A> then <B>"
constexpr std::int32_t kMsgOverflowing = -262145;

RaisedError Raised(std::int32_t id, const std::string& find = "", const std::string& replace = "",
                   const std::string& delimiter = ",") {
  try {
    RaiseErrorMsg(id, "Source", find, replace, delimiter);
  } catch (const RaisedError& error) {
    return error;
  }
  return {0, "", ""};  // unreachable: RaiseErrorMsg never returns
}

TEST(RaiseErrorMsg, SubstitutesPlaceholdersPairByPair) {
  const struct {
    const char *find, *replace, *delimiter, *text;
  } cases[] = {
      {"", "", ",", "Cannot open %file% as %mode%: %file% is busy"},
      {"", "", "", "Cannot open %file% as %mode%: %file% is busy"},
      {"%file%", "a.xml", ",", "Cannot open a.xml as %mode%: a.xml is busy"},
      {" %file% , %mode% ", " a.xml , reader ", ",", "Cannot open a.xml as reader: a.xml is busy"},
      {"%file%;;%mode%", "a;;b", ";;", "Cannot open a as b: a is busy"},
      {"%file%,  ,%mode%", "a,x,b", ",", "Cannot open a as %mode%: a is busy"},
      {"%file% ", "  ", ",", "Cannot open  as %mode%:  is busy"},
      {"%file%", "a.xml", "", "Cannot open a.xml as %mode%: a.xml is busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.find) + " -> " + c.replace);
    EXPECT_EQ(Raised(kMsgPlaceholders, c.find, c.replace, c.delimiter).Description, c.text);
  }
  // A replacement holding a later placeholder is substituted by the later pair.
  EXPECT_EQ(Raised(kMsgChain, "<A>,<B>", "<B>,z").Description, "z then z");
  const runtime::RaisedError chained = Raised(kMsgChain, "<A>,<B>", "<B>,z");
  EXPECT_EQ(chained.Number, kObjectErrorBase + kMsgChain);
  EXPECT_EQ(chained.Source, "Source");
  EXPECT_EQ(chained.HelpFile, "");
  EXPECT_EQ(chained.HelpContext, 0);
}

TEST(RaiseErrorMsg, TakesNothingFromAnErrorTheCallerIsHandling) {
  // Every error raised here carries no help, and the errors raised in place of a component error
  // carry the platform's texts, even when the caller is inside a handler of its own.
  try {
    throw RaisedError(99, "Caller", "the caller's own failure", "caller.chm", 5);
  } catch (const RaisedError&) {
    for (const RaisedError& error :
         {Raised(kMsgChain), Raised(kMsgChain, "a", ""), Raised(12345), Raised(kMsgOverflowing)}) {
      SCOPED_TRACE(error.Number);
      EXPECT_NE(error.Source, "Caller");
      EXPECT_NE(error.Description, "the caller's own failure");
      EXPECT_EQ(error.HelpFile, "");
      EXPECT_EQ(error.HelpContext, 0);
    }
    const RaisedError overflow = Raised(kMsgOverflowing);
    EXPECT_EQ(overflow.Source, runtime::kDefaultSource);
    // A Windows string table cannot hold the id: its lookup fails before the addition.
    EXPECT_EQ(overflow.Description, resources::StringIdsBeyond16Bits()
                                        ? "Overflow"
                                        : "Resource with identifier '4294705151' not found");
  }
}

TEST(RaiseErrorMsg, UnequalListsRaiseTheSyntaxErrorWhateverTheId) {
  const struct {
    std::int32_t id;
    const char *find, *replace;
  } cases[] = {{kMsgChain, "a", ""}, {kMsgChain, "", "a"}, {12345, "a,b", "c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.find);
    const RaisedError error = Raised(c.id, c.find, c.replace);
    EXPECT_EQ(error.Number, -2147201505);
    EXPECT_EQ(error.Source, "RaiseErrorMsg");
    EXPECT_EQ(error.Description,
              "Invalid syntax: The Replace Strings to not have an equal number of pairs");
  }
}

TEST(RaiseErrorMsg, AnIdMissingFromTheTableRaisesResourceNotFound) {
  EXPECT_EQ(Raised(12345).Number, runtime::kResourceNotFound);
  EXPECT_EQ(Raised(-5).Number, runtime::kResourceNotFound);
}

TEST(RaiseErrorMsg, AnIdThatLeavesTheNumberRangeRaisesOverflow) {
  if (!resources::StringIdsBeyond16Bits()) GTEST_SKIP() << "no such id in a 16-bit table";
  EXPECT_EQ(Raised(kMsgOverflowing).Number, runtime::kOverflow);
}

}  // namespace
}  // namespace vantry::modErrorHandler
