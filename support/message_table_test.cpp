// The component's own message table: each id raises its number and exactly its text.
#include <gtest/gtest.h>

#include "platform/runtime/raised_error.h"
#include "support/modErrorHandler.h"

namespace vantry::modErrorHandler {
namespace {

// Raises the component's own message ids with no substitutions and checks the number, source, text
// and empty help carried by the caught error.
TEST(RaiseErrorMsg, RaisesTheTableTextUnderTheObjectErrorBase) {
  const struct {
    std::int32_t id, number;
    const char* text;
  } table[] = {
      {kMsgInvalidDom, -2147201504, "The DOM is either invalid or has not been created properly."},
      {kMsgInvalidNode, -2147201503, "The Node element provided is invalid."},
      {kMsgNotOpen, -2147201502,
       "The OpenXMLFile method must be called before calling this method."},
  };
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.id);
    // Number 0 matches no row, so a call that raised nothing would fail the checks below.
    runtime::RaisedError error(0, "", "");
    try {
      // Empty lists split to zero pairs, equal in length, so the table text arrives unaltered.
      RaiseErrorMsg(entry.id, "Source", "", "", ",");
    } catch (const runtime::RaisedError& raised) {
      error = raised;
    }
    EXPECT_EQ(error.Number, entry.number);
    EXPECT_EQ(error.Source, "Source");
    EXPECT_EQ(error.Description, entry.text);
    EXPECT_EQ(error.HelpFile, "");
    EXPECT_EQ(error.HelpContext, 0);
  }
}

}  // namespace
}  // namespace vantry::modErrorHandler
