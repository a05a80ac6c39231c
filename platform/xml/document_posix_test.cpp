// What the libxml2 backend meets only on POSIX systems: endless sources (devices, pipes) and
// libxml2's own allocations failing, where a load must report out of memory, never a parse error
// or a partial document.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/runtime/raised_error.h"
#include "platform/runtime/standard_errors.h"
#include "platform/xml/document.h"
#include "tests/testing/temp_dir.h"

namespace vantry::xml {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::WriteFile;

// A device or a pipe has no size to refuse it by: reading stops at the first NUL, which no XML
// file holds, so /dev/zero is refused at once instead of read to the size limit.
TEST(DocumentPosix, EndlessSourcesAreRefusedAtTheirFirstNul) {
  TempDir folder;
  std::shared_ptr<Document> doc = CreateDocument("MSXML2.DOMDocument");
  EXPECT_FALSE(doc->Load("/dev/zero"));
  EXPECT_EQ(doc->parse_error().error_code, kParseErrorBase + 9);
  EXPECT_THAT(doc->parse_error().reason, HasSubstr("does not allow at line 1, column 1"));

  ASSERT_EQ(::mkfifo(folder.File("pipe.xml").c_str(), 0600), 0);
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    const int fd = ::open(folder.File("pipe.xml").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string chunk = std::string("<r/>\0", 5) + std::string(65536, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) chunk = std::string(65536, 'x');
    ::close(fd);  // the reader closed its end
  });
  while (!std::filesystem::exists(folder.path() / "pipe.xml")) {
  }
  // Opened before the writer, the pipe would read as empty: wait until the writer is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(doc->Load(folder.File("pipe.xml")));
  writer.join();
  std::signal(SIGPIPE, old_handler);
  EXPECT_THAT(doc->parse_error().reason,
              HasSubstr("NUL character, which XML does not allow at line 1, column 5"));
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
