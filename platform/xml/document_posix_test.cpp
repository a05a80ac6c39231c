// What the libxml2 backend meets only on POSIX systems: pipes and devices (never read) and
// libxml2's own allocations failing, where a load must report out of memory, never a parse error
// or a partial document.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document.h"
#include "tests/testing/temp_dir.h"

namespace vantry::xml {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::WriteFile;

// A pipe with a writer would be read for as long as the writer keeps it open, and a device may
// never end: neither is read, and neither makes the load wait.
TEST(DocumentPosix, PipesAndDevicesAreRefusedUnread) {
  TempDir folder;
  std::shared_ptr<Document> doc = CreateDocument("MSXML2.DOMDocument");
  ASSERT_EQ(::mkfifo(folder.File("pipe.xml").c_str(), 0600), 0);
  // A writer that holds the pipe open and writes nothing: a read would wait for it.
  const int writer = ::open(folder.File("pipe.xml").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  for (const std::string& path : {folder.File("pipe.xml"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(doc->Load(path));
    EXPECT_THAT(doc->parse_error().reason, HasSubstr("not a regular file"));
  }
  ::close(writer);
}

// libxml2 refuses a text past its limit as if memory had run out: the file is refused as one
// this service cannot hold, and never loads with the text or what follows it cut off.
TEST(DocumentPosix, ATextBeyondTheLimitIsAParseError) {
  TempDir folder;
  std::shared_ptr<Document> doc = CreateDocument("MSXML2.DOMDocument");
  const std::string half(6'000'000, 'x');
  WriteFile(folder.File("long.xml"), "<r><k>" + half + "&amp;" + half + "</k><after>1</after></r>");
  EXPECT_FALSE(doc->Load(folder.File("long.xml")));
  EXPECT_LT(doc->parse_error().error_code, 0);
  EXPECT_THAT(doc->parse_error().reason, HasSubstr("longer than 10,000,000 bytes"));
  EXPECT_FALSE(doc->DocumentElement());
}

// libxml2's allocator, failing from a chosen call on while armed.
class FailingXmlAllocator {
 public:
  FailingXmlAllocator() {
    xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
    xmlMemSetup(free_, Malloc, Realloc, Strdup);
  }
  ~FailingXmlAllocator() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }
  // Fails every allocation from the `count`-th on (0: the first).
  void FailFrom(long count) { countdown_ = count; }
  // Whether the last armed run reached its failing allocation; disarms.
  bool Disarm() {
    const bool reached = countdown_ < 0;
    countdown_ = kDisarmed;
    return reached;
  }

 private:
  static constexpr long kDisarmed = 1L << 62;
  static bool Fails() { return --countdown_ < 0; }
  static void* Malloc(std::size_t size) { return Fails() ? nullptr : malloc_(size); }
  static void* Realloc(void* block, std::size_t size) {
    return Fails() ? nullptr : realloc_(block, size);
  }
  static char* Strdup(const char* text) { return Fails() ? nullptr : strdup_(text); }

  static inline xmlFreeFunc free_;
  static inline xmlMallocFunc malloc_;
  static inline xmlReallocFunc realloc_;
  static inline xmlStrdupFunc strdup_;
  static inline long countdown_ = kDisarmed;
};

// Memory running out at any allocation of a load is out of memory: never a parse error, and
// never a document that lacks what could not be allocated.
TEST(DocumentPosix, MemoryRunningOutWhileParsingIsOutOfMemory) {
  TempDir folder;
  std::shared_ptr<Document> doc = CreateDocument("MSXML2.DOMDocument");
  const std::string file =
      "<?xml version=\"1.0\"?>\n<!-- c --><r a=\"1\" xmlns:p=\"urn:p\"><p:x/>"
      "<s><k>value &amp; more</k></s><?pi d?><last/></r>\n";
  WriteFile(folder.File("in.xml"), file);
  ASSERT_TRUE(doc->Load(folder.File("in.xml"))) << doc->parse_error().reason;
  FailingXmlAllocator allocator;
  for (long count = 0;; ++count) {
    SCOPED_TRACE(count);
    allocator.FailFrom(count);
    bool loaded = false;
    bool out_of_memory = false;
    try {
      loaded = doc->Load(folder.File("in.xml"));
    } catch (const runtime::RaisedError& error) {
      out_of_memory = error.Number == runtime::kOutOfMemory;
      EXPECT_TRUE(out_of_memory) << error.Description;
    }
    const bool reached = allocator.Disarm();
    if (!out_of_memory) {
      ASSERT_TRUE(loaded) << doc->parse_error().reason;
      EXPECT_EQ(doc->DocumentElement().SelectNodes("/*/s/k").at(0).Text(), "value & more");
      EXPECT_EQ(doc->DocumentElement().SelectNodes("/*/last").size(), 1u);
    }
    if (!reached) {
      // Every allocation of the load has been made to fail once.
      EXPECT_GT(count, 20);
      break;
    }
  }
}

}  // namespace
}  // namespace vantry::xml
