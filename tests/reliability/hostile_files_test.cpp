// Files made to hurt a reader: each opens with nothing read from outside it, or fails with a parse
// error, and never crashes the process or takes unbounded memory. Every case runs in a child
// process, so a crash fails the case instead of the suite and its peak memory can be measured.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "platform/runtime/raised_error.h"
#include "store/cVantry.h"
#include "tests/reliability/child_process.h"
#include "tests/testing/temp_dir.h"

namespace vantry {
namespace {

constexpr char kSecret[] = "the secret file's own text";

enum class Expect { kOpens, kParseError, kEither };

struct HostileCase {
  const char* name;  // a test name
  // Writes the hostile file at `path`; `secret` names a file nothing may read.
  std::function<void(const std::string& path, const std::string& secret)> write;
  Expect expect;
  long max_memory_mb;  // peak resident memory the reading child may reach above its start
  std::string value;   // what app/sec/key must read when not empty
};

std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

void Write(const std::string& path, const std::string& bytes) { testing::WriteFile(path, bytes); }

std::string Settings(const std::string& doctype, const std::string& value) {
  return "<?xml version=\"1.0\"?>\n" + doctype + "<vantry><app><sec><key>" + value +
         "</key></sec></app></vantry>\n";
}

// `count` attributes ` a0="v" a1="v" ...`, in `quote`.
std::string Attributes(int count, char quote = '"') {
  std::string text;
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=" + quote + "v" + quote;
  return text;
}

// `count` attribute definitions ` d0 CDATA "v" ...` of an attribute-list declaration.
std::string Definitions(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += " d" + std::to_string(i) + " CDATA 'v'";
  return text;
}

std::string BillionLaughs() {
  std::string entities = "<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    entities += "<!ENTITY l" + std::to_string(i) + " \"" +
                Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
  }
  return "<!DOCTYPE vantry [" + entities + "]>";
}

// Test names for the table's rows; GoogleTest would otherwise print their bytes.
void PrintTo(const HostileCase& row, std::ostream* out) { *out << row.name; }

const std::vector<HostileCase> kCases = {
    {"DeepNesting",
     [](const std::string& path, const std::string&) {
       Write(path, Settings("", Repeat("<d>", 100000) + Repeat("</d>", 100000)));
     },
     Expect::kParseError, 64, ""},
    {"NestingWithinTheDepthLimit",
     [](const std::string& path, const std::string&) {
       Write(path, Settings("", Repeat("<d>", 200) + Repeat("</d>", 200)));
     },
     Expect::kOpens, 64, ""},
    {"BillionLaughsInAKey",
     [](const std::string& path, const std::string&) {
       Write(path, Settings(BillionLaughs(), "&l9;"));
     },
     Expect::kEither, 64, ""},
    {"QuadraticBlowupInAKey",
     [](const std::string& path, const std::string&) {
       const std::string doctype =
           "<!DOCTYPE vantry [<!ENTITY a \"" + std::string(50000, 'a') + "\">]>";
       Write(path, Settings(doctype, Repeat("&a;", 50000)));
     },
     Expect::kEither, 64, ""},
    {"BillionEmptyEntitiesInAKey",
     [](const std::string& path, const std::string&) {
       std::string entities = "<!ENTITY e0 \"\">";
       for (int i = 1; i < 10; ++i) {
         entities += "<!ENTITY e" + std::to_string(i) + " \"" +
                     Repeat("&e" + std::to_string(i - 1) + ";", 10) + "\">";
       }
       Write(path, Settings("<!DOCTYPE vantry [" + entities + "]>", "&e9;"));
     },
     Expect::kEither, 64, ""},
    {"RecursiveEntity",
     [](const std::string& path, const std::string&) {
       Write(path, Settings("<!DOCTYPE vantry [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>", "&a;"));
     },
     Expect::kParseError, 64, ""},
    {"HugeAttributeValue",
     [](const std::string& path, const std::string&) {
       Write(path, "<vantry big=\"" + std::string(5 << 20, 'x') +
                       "\"><app><sec><key>v</key></sec></app></vantry>");
     },
     Expect::kOpens, 96, ""},
    {"AttributeValueOverTheLengthLimit",
     [](const std::string& path, const std::string&) {
       Write(path, "<vantry big=\"" + std::string(20 << 20, 'x') + "\"/>");
     },
     Expect::kParseError, 160, ""},
    {"TwoHundredMegabytes",
     [](const std::string& path, const std::string&) {
       // Two hundred keys of 1 MB each: a file a load must take whole, not refuse.
       std::ofstream out(path, std::ios::binary);
       out << "<vantry><app><sec><key>first</key></sec><bulk>";
       const std::string chunk(1 << 20, 'b');
       for (int i = 0; i < 200; ++i) out << "<k" << i << ">" << chunk << "</k" << i << ">";
       out << "</bulk></app></vantry>";
       if (!out.flush()) throw std::runtime_error("cannot write " + path);
     },
     Expect::kOpens, 1400, ""},
    {"HalfAMillionAttributesOnOneElement",
     [](const std::string& path, const std::string&) {
       // 5.9 MB: the parser's quadratic check of one element's attributes ran for minutes with
       // the file locked; refused before it parses, as more than a settings file may hold.
       Write(path, "<?xml version=\"1.0\"?>\n<vantry" + Attributes(500000) +
                       "><app><sec><key>v</key></sec></app></vantry>\n");
     },
     Expect::kParseError, 64, ""},
    {"AttributesOnOneElementAtTheBound",
     [](const std::string& path, const std::string&) {
       Write(path, "<vantry><app><sec" + Attributes(1000) + "><key>v</key></sec></app></vantry>");
     },
     Expect::kOpens, 64, "v"},
    {"AttributesOfAnElementInAnEntity",
     [](const std::string& path, const std::string&) {
       // 120,000 took 15.6 s: an entity's start tags are parsed as the content that references
       // it, and counted so.
       Write(path,
             Settings("<!DOCTYPE vantry [<!ENTITY e \"<x" + Attributes(120000, '\'') + "/>\">]>",
                      "v&e;"));
     },
     Expect::kParseError, 64, ""},
    {"DeclaredAttributesOfAnElement",
     [](const std::string& path, const std::string&) {
       // 120,000 took 6.5 s: the parser checks each declared default on each element of its name.
       Write(path,
             Settings("<!DOCTYPE vantry [<!ATTLIST vantry" + Definitions(120000) + ">]>", "v"));
     },
     Expect::kParseError, 64, ""},
    {"AttributesDeclaredThroughAParameterEntity",
     [](const std::string& path, const std::string&) {
       Write(path, Settings("<!DOCTYPE vantry [<!ENTITY % p \"<!ATTLIST vantry" +
                                Definitions(120000) + ">\">%p;]>",
                            "v"));
     },
     Expect::kParseError, 64, ""},
    {"DeclaredAttributesOnManyElements",
     [](const std::string& path, const std::string&) {
       // Within the bound on each element, 999 defaults on 100,000 elements would take about 30 s
       // in a file of 0.5 MB: refused, as more than 1,000 x 1,000 declared attributes in all.
       Write(path, Settings("<!DOCTYPE vantry [<!ATTLIST x" + Definitions(999) + ">]>",
                            "v" + Repeat("<x/>", 100000)));
     },
     Expect::kParseError, 64, ""},
    {"AttributesWrittenInAnEntityAndDeclaredAtTheBound",
     [](const std::string& path, const std::string&) {
       Write(path, Settings("<!DOCTYPE vantry [<!ATTLIST x" + Definitions(500) +
                                "><!ENTITY e \"<x" + Attributes(500, '\'') + "/>\">]>",
                            "v&e;"));
     },
     Expect::kOpens, 64, "v"},
    {"BinaryJunk",
     [](const std::string& path, const std::string&) {
       std::mt19937 random(7);
       std::string junk(1 << 16, '\0');
       for (char& c : junk) c = static_cast<char>(random());
       Write(path, junk);
     },
     Expect::kParseError, 64, ""},
    {"JunkAfterTheRootElement",
     [](const std::string& path, const std::string&) {
       Write(path, Settings("", "v") + "\x01\xff<x>");
     },
     Expect::kParseError, 64, ""},
    {"NulAfterTheRootElement",
     [](const std::string& path, const std::string&) {
       // libxml2 stops at the NUL; a save would then drop what follows it.
       Write(path, Settings("", "v") + std::string(1, '\0') + "<!-- what follows -->");
     },
     Expect::kParseError, 64, ""},
    {"Utf16LittleEndianWithMark",
     [](const std::string& path, const std::string&) {
       const std::string text =
           "<?xml version=\"1.0\" encoding=\"UTF-16\"?><vantry><app><sec><key>\xE9t\xE9"
           "</key></sec></app></vantry>";
       std::string bytes = "\xFF\xFE";
       for (const char c : text) {
         bytes += c;
         bytes += '\0';
       }
       Write(path, bytes);
     },
     Expect::kOpens, 64, "\xC3\xA9t\xC3\xA9"},
    {"Latin1Declared",
     [](const std::string& path, const std::string&) {
       Write(path,
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
             "<vantry><app><sec><key>\xE9t\xE9</key></sec></app></vantry>\n");
     },
     Expect::kOpens, 64, "\xC3\xA9t\xC3\xA9"},
    {"Latin1Undeclared",
     [](const std::string& path, const std::string&) {
       Write(path, "<vantry><app><sec><key>\xE9t\xE9</key></sec></app></vantry>\n");
     },
     Expect::kParseError, 64, ""},
    {"ExternalEntities",
     [](const std::string& path, const std::string& secret) {
       Write(path, Settings("<!DOCTYPE vantry [<!ENTITY p SYSTEM \"file:///etc/passwd\">"
                            "<!ENTITY s SYSTEM \"" +
                                secret + "\"><!ENTITY u SYSTEM \"file://" + secret + "\">]>",
                            "&p;&s;&u;"));
     },
     Expect::kEither, 64, ""},
    {"ExternalDtdAndParameterEntity",
     [](const std::string& path, const std::string& secret) {
       Write(path, Settings("<!DOCTYPE vantry SYSTEM \"" + secret + "\" [<!ENTITY % p SYSTEM \"" +
                                secret + "\"> %p;]>",
                            "v"));
     },
     Expect::kEither, 64, ""},
    {"XIncludeOfAnotherFile",
     [](const std::string& path, const std::string& secret) {
       Write(path,
             "<vantry xmlns:xi=\"http://www.w3.org/2001/XInclude\"><app><sec><key>"
             "<xi:include href=\"" +
                 secret + "\" parse=\"text\"/></key></sec></app></vantry>");
     },
     Expect::kOpens, 64, ""},
};

// What the reading child saw, sent back through a pipe as text.
struct Reading {
  bool opened = false;
  bool parse_error = false;  // the open raised with Source "XMLFilename"
  std::string value;         // app/sec/key after the open, first 4 KB
  std::size_t value_size = 0;
  bool saved_and_reread = false;  // a save, then a fresh open, gave the value back
};

std::string Encode(const Reading& r) {
  return std::string(r.opened ? "1" : "0") + (r.parse_error ? "1" : "0") +
         (r.saved_and_reread ? "1" : "0") + std::to_string(r.value_size) + "\n" + r.value;
}

Reading Decode(const std::string& text) {
  Reading r;
  if (text.size() < 4) return r;
  r.opened = text[0] == '1';
  r.parse_error = text[1] == '1';
  r.saved_and_reread = text[2] == '1';
  const std::size_t newline = text.find('\n');
  r.value_size = std::stoul(text.substr(3, newline - 3));
  r.value = text.substr(newline + 1);
  return r;
}

// In the child: open the file, read a value, save one, read it back from a fresh open.
Reading ReadHostile(const std::string& path) {
  Reading r;
  cVantry store;
  try {
    r.opened = store.OpenXMLFile(path, false);
  } catch (const runtime::RaisedError& error) {
    r.parse_error = error.Source == "XMLFilename";
    return r;
  }
  const std::string value = store.GetSetting("app", "sec", "key");
  r.value_size = value.size();
  r.value = value.substr(0, 4096);
  store.SaveSetting("app", "sec", "written", "w\xC3\xA9");
  cVantry again;
  try {
    r.saved_and_reread =
        again.OpenXMLFile(path, false) && again.GetSetting("app", "sec", "written") == "w\xC3\xA9";
  } catch (...) {
  }
  return r;
}

long CurrentRssKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class HostileFiles : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, OpenWithNothingFromOutsideOrFailToParseInBoundedMemory) {
  const HostileCase& hostile = GetParam();
  testing::TempDir dir;
  const std::string path = dir.File("hostile.xml");
  const std::string secret = dir.File("secret.txt");
  testing::WriteFile(secret, kSecret);
  hostile.write(path, secret);

  // Any open of the secret file, by any means, shows up as an event here.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);

  reliability::Pipe pipe;
  const long start_rss_kb = CurrentRssKb();
  const reliability::ChildExit exit =
      reliability::RunInChild([&] { return pipe.Write(Encode(ReadHostile(path))) ? 0 : 3; });
  pipe.CloseWriteEnd();
  const Reading reading = Decode(pipe.ReadToEnd());
  ASSERT_TRUE(exit.exited && exit.exit_code == 0) << exit.Describe();

  char events[4096];
  EXPECT_LE(::read(watch, events, sizeof events), 0) << "the secret file was opened";
  ::close(watch);

  EXPECT_TRUE(reading.opened || reading.parse_error) << "the open failed otherwise";
  if (hostile.expect == Expect::kOpens) {
    EXPECT_TRUE(reading.opened);
  } else if (hostile.expect == Expect::kParseError) {
    EXPECT_TRUE(reading.parse_error);
  }
  if (reading.opened) {
    EXPECT_TRUE(reading.saved_and_reread) << "a save of the opened file did not load again";
    EXPECT_EQ(reading.value.find("root:"), std::string::npos) << reading.value;
    EXPECT_EQ(reading.value.find(kSecret), std::string::npos) << reading.value;
    EXPECT_LE(reading.value_size, 10u << 20);
    if (!hostile.value.empty()) {
      EXPECT_EQ(reading.value, hostile.value);
    }
    EXPECT_EQ(testing::ReadFile(path).find(kSecret), std::string::npos);
  }
  // The child starts with the parent's pages; what it adds on top is what the file cost.
  const long used_mb = std::max(0L, exit.max_rss_kb - start_rss_kb) / 1024;
  EXPECT_LE(used_mb, hostile.max_memory_mb);
  std::printf("[ figures  ] %s: %s, value of %zu bytes, %ld MB of memory above the start\n",
              hostile.name, reading.opened ? "opened" : "parse error", reading.value_size, used_mb);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                           return std::string(param.param.name);
                         });

// Saves `value` as app/sec/key through an instance of its own, as an application would.
void SaveKey(const std::string& path, const std::string& value) {
  cVantry store;
  ASSERT_TRUE(store.OpenXMLFile(path, false));
  store.SaveSetting("app", "sec", "key", value);
}

// app/sec/key as a fresh open of `path` reads it; "<does not open>" when the open fails.
std::string ReadKey(const std::string& path) {
  cVantry reader;
  try {
    reader.OpenXMLFile(path, false);
  } catch (const runtime::RaisedError&) {
    return "<does not open>";
  }
  return reader.GetSetting("app", "sec", "key");
}

// libxml2 drops the invalid default of this attribute declaration at load and would then write
// the declaration with no default at all, which no load accepts: the store must not save it.
TEST(HostileFileRoundTrip, AFileThatWouldNotLoadOnceWrittenIsNeverOverwritten) {
  testing::TempDir dir;
  const std::string path = dir.File("settings.xml");
  const std::string original =
      "<!DOCTYPE vantry [<!ATTLIST vantry a NMTOKEN \"34+\">]>\n"
      "<vantry><app><sec><key>old</key></sec></app></vantry>\n";
  testing::WriteFile(path, original);
  SaveKey(path, "new");
  EXPECT_EQ(testing::ReadFile(path), original);
  EXPECT_EQ(ReadKey(path), "old");
}

// Under encoding names that libxml2 leaves to iconv ("IS-O8859-1" and "ISO-8859-01" are iconv's
// ISO-8859-1), libxml2 writes a character the encoding lacks as a reference in the wrong place:
// the file no longer parses, or parses with other text. Such a save must leave the old file;
// the next one, of a value it can write, works.
TEST(HostileFileRoundTrip, AValueTheEncodingCannotCarryNeverChangesTheFileSilently) {
  const std::string value = "a & b \"'\r\n\t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80";
  for (const std::string encoding : {"IS-O8859-1", "ISO-8859-01"}) {
    SCOPED_TRACE(encoding);
    testing::TempDir dir;
    const std::string path = dir.File("settings.xml");
    const std::string original = "<?xml version=\"1.0\" encoding=\"" + encoding +
                                 "\"?>\n<vantry><app><sec><key>old</key></sec></app>" +
                                 std::string(100, '\xA4') + "</vantry>\n";
    testing::WriteFile(path, original);
    SaveKey(path, value);
    // With libxml2 2.9.14 the save is refused; one that writes references right may save.
    if (testing::ReadFile(path) != original) {
      EXPECT_EQ(ReadKey(path), value);
    }
    SaveKey(path, "new");
    EXPECT_EQ(ReadKey(path), "new");
  }
}

// One save once made each of these files unloadable, or changed its namespace names: they were
// written back as they are held, unescaped.
TEST(HostileFileRoundTrip, NamespaceNamesSurviveSaves) {
  const struct {
    const char* declarations;
    const char* written;  // how the save writes them
  } cases[] = {
      {"xmlns:p=\"urn:a&lt;b\"", "xmlns:p=\"urn:a&lt;b\""},
      {"xmlns:p=\"urn:a&#60;b\"", "xmlns:p=\"urn:a&lt;b\""},
      {"xmlns=\"urn:a&lt;b\"", "xmlns=\"urn:a&lt;b\""},
      {"xmlns:p=\"a&#9;b&#10;c&#13;d\"", "xmlns:p=\"a&#9;b&#10;c&#13;d\""},
      {"xmlns:p=\"a&amp;b&quot;c\"", "xmlns:p=\"a&#38;b&quot;c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declarations);
    testing::TempDir dir;
    const std::string path = dir.File("settings.xml");
    testing::WriteFile(path, std::string("<vantry ") + c.declarations +
                                 "><app><sec><key>precious</key></sec></app></vantry>\n");
    SaveKey(path, "first");
    SaveKey(path, "second");
    EXPECT_EQ(ReadKey(path), "second");
    EXPECT_NE(testing::ReadFile(path).find(c.written), std::string::npos)
        << testing::ReadFile(path);
  }
}

// A save once wrote UTF-16 big-endian back as little-endian, and UTF-16 without a declaration
// as UTF-8.
TEST(HostileFileRoundTrip, Utf16FilesKeepTheirByteOrderAndMark) {
  const auto utf16 = [](const std::string& text, bool little_endian) {
    std::string bytes;
    for (const char c : text) {
      bytes += little_endian ? c : '\0';
      bytes += little_endian ? '\0' : c;
    }
    return bytes;
  };
  const std::string body = "<vantry><app><sec><key>old</key></sec></app></vantry>";
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body;
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"big-endian with mark", "\xFE\xFF" + utf16(declared, false)},
      {"big-endian with mark, undeclared", "\xFE\xFF" + utf16(body, false)},
      {"little-endian with mark, undeclared", "\xFF\xFE" + utf16(body, true)},
      {"big-endian without mark", utf16(declared, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("settings.xml");
    testing::WriteFile(path, c.file);
    SaveKey(path, "new");
    EXPECT_EQ(ReadKey(path), "new");
    EXPECT_EQ(testing::ReadFile(path).substr(0, 4), c.file.substr(0, 4));
  }
}

}  // namespace
}  // namespace vantry
