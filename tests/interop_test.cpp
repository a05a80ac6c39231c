// Files the store writes are read the same by XML parsers nobody here wrote: xmllint and
// Python's ElementTree must accept them and see every value exactly as it was stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/cVantry.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

// Text that a writer or parser could easily alter. A parser turns a literal CR or CRLF into LF, so
// those values survive only if CR is written as a character reference. The last value is 1 MiB
// long.
const std::vector<std::string> kValues = {
    "  padded  ",
    "   ",
    "a\tb",
    "one\ntwo\n",
    "one\r\ntwo\r\n",
    "a\rb",
    "& < > \" ' ]]> &amp;",
    "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
    "",
    std::string(1 << 20, 'v'),
};

std::string Hex(const std::string& bytes) {
  std::string out;
  char buffer[3];
  for (const char c : bytes) {
    // Without the cast a negative char is sign-extended: 0xC3 would print as ffffffc3 and be cut
    // to "ff".
    std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(c));
    out += buffer;
  }
  return out;
}

TEST(Interop, XmllintAndElementTreeReadBackEveryValue) {
  testing::TempDir dir;
  const std::string path = dir.File("app.xml");
  cVantry store;
  ASSERT_TRUE(store.OpenXMLFile(path));
  std::string expected;
  for (size_t i = 0; i < kValues.size(); ++i) {
    store.SaveSetting("app", "values", "k" + std::to_string(i), kValues[i]);
    // Hex keeps a value with line breaks on one line: "  padded  " becomes "k0
    // 20207061646465642020", and the empty value leaves "k8 " with nothing after the space.
    expected += "k" + std::to_string(i) + " " + Hex(kValues[i]) + "\n";
  }
  testing::WriteFile(dir.File("expected.txt"), expected);

  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);

  // ElementTree gives None for an element without text, hence the "or ''". A differing value or a
  // missing element ends the script with a nonzero status.
  testing::WriteFile(dir.File("check.py"), R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
values = root.find('app').find('values')
for line in open(sys.argv[2]):
    name, _, hexed = line.rstrip('\n').partition(' ')
    got = (values.find(name).text or '').encode('utf-8').hex()
    if got != hexed:
        sys.exit(name + ' differs')
)");
  const std::string command =
      "python3 '" + dir.File("check.py") + "' '" + path + "' '" + dir.File("expected.txt") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace vantry
