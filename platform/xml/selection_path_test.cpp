// Tests of selection path parsing: the accepted forms and the refused ones.
#include "platform/xml/selection_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/xml_chars.h"

namespace vantry::xml {
namespace {

using ::testing::ElementsAreArray;

// The steps of `path`, as the evaluation walks them.
std::vector<std::string_view> Steps(std::string_view path) {
  // Raises here for a bad start, before any step is walked. The returned steps view the characters
  // of `path`, so those must outlive the vector.
  std::string_view rest = SelectionSteps(path);
  std::vector<std::string_view> steps;
  for (std::string_view step; NextStep(path, &rest, &step);) steps.push_back(step);
  return steps;
}

TEST(SelectionPath, RootThenNameStepsWithEmptyStepsSkipped) {
  const struct {
    const char* path;
    std::vector<std::string_view> steps;
  } cases[] = {
      {"/*", {}},
      {"/*/", {}},
      {"/*/myapp/window/left", {"myapp", "window", "left"}},
      {"/*/myapp//left", {"myapp", "left"}},
      {"/*//a///b/", {"a", "b"}},
      {"/*/_x-1.2/\xC3\xA9t\xC3\xA9", {"_x-1.2", "\xC3\xA9t\xC3\xA9"}},
      {"/*/x\xC3\xA9/y", {"x\xC3\xA9", "y"}},  // an ASCII start, then a name checked in full
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(Steps(c.path), ElementsAreArray(c.steps));
  }
}

TEST(SelectionPath, AnythingButNameStepsRaises) {
  const char* const cases[] = {
      "",          "/",      "*",     "//*/a",     "/*a",       "/a/b",     "/*/a[1]", "/*/*",
      "/*/@x",     "/*/..",  "/*/.",  "/*/a|/*/b", "/*/a or b", "/*/p:a",   "/*/1a",   "/*/a b",
      "/*/text()", "/*/a\n", "/*/-a", "/*/a=b",    "/*/\xC3",   "/*/a\xC3",
  };
  for (const char* path : cases) {
    SCOPED_TRACE(path);
    try {
      Steps(path);
      // Reached only when nothing was raised; the failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const runtime::RaisedError& error) {
      EXPECT_EQ(error.Number, runtime::kInvalidProcedureCall);
      EXPECT_THAT(error.Description, ::testing::HasSubstr("selection path"));
    }
  }
  EXPECT_THROW(Steps(std::string_view("/*/a\0b", 6)), runtime::RaisedError);
}

TEST(XmlChars, TextThatXmlCannotCarryIsRefused) {
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"", true},
      {"tab\tlf\ncr\r", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € and an emoji
      {"\xEF\xBF\xBD", true},                          // U+FFFD
      {std::string_view("a\0b", 3), false},
      {"\x01", false},
      {"\x1F", false},
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xEF\xBF\xBF", false},      // U+FFFF
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xC0\xAF", false},          // overlong
      {"\xC3", false},              // truncated
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(IsXmlText(c.text), c.ok);
  }
}

}  // namespace
}  // namespace vantry::xml
