// The timed parts of a save, over the document service's own routines.
#include "bench/save_parts.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/file_io.h"
#include "platform/fs/content_digest.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/file_version.h"
#include "platform/xml/written_check.h"

namespace vantry::bench {
namespace {

using fs::FileLock;

// Names come out as "save_part/lock/100". Wall-clock time is used because time spent waiting for
// the disk does not show up as CPU time.
void Register(const std::string& part, int keys, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(("save_part/" + part + "/" + std::to_string(keys)).c_str(),
                               std::move(body))
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

void RegisterSaveParts(Workspace& space, const int* sizes, std::size_t size_count) {
  for (std::size_t i = 0; i < size_count; ++i) {
    const int keys = sizes[i];
    const std::string path = space.Pristine(Format::kXml, keys);
    Register("lock", keys, [path](benchmark::State& state) {
      for (auto _ : state) {
        const FileLock lock = FileLock::Acquire(path, FileLock::Purpose::kUpdate);
        if (!lock.held()) state.SkipWithError("no lock");
      }
    });
    Register("change_check", keys, [path](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(fs::StampOf(path));
    });
    Register("read_back_stamp", keys, [path](benchmark::State& state) {
      const std::string bytes = ReadFile(path);
      for (auto _ : state) {
        if (!fs::StampIfHolding(path, bytes)) state.SkipWithError("the file did not read back");
      }
    });
    // What a save adds where the file's stamp may recur (no generation, or whole-second times):
    // the digest of the bytes it wrote, and at the next save's check one read of the file.
    Register("digest_bytes", keys, [path](benchmark::State& state) {
      const std::string bytes = ReadFile(path);
      for (auto _ : state) benchmark::DoNotOptimize(fs::DigestOf(bytes));
    });
    Register("digest_check", keys, [path](benchmark::State& state) {
      const std::uint64_t expected = fs::DigestOf(ReadFile(path));
      const std::optional<fs::FileStamp> stamp = fs::StampOf(path);
      for (auto _ : state) {
        if (!stamp || fs::DigestIfStamped(path, *stamp) != expected) {
          state.SkipWithError("the file read otherwise");
        }
      }
    });
    // What a save after a load checks: the whole document (later saves check what changed).
    Register("written_check", keys, [path](benchmark::State& state) {
      const std::string bytes = ReadFile(path);
      const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
          xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_HUGE),
          &xmlFreeDoc);
      if (!doc) throw std::runtime_error("cannot parse " + path);
      for (auto _ : state) {
        if (xml::WhyNotReadBack(doc.get(), bytes)) state.SkipWithError("the check failed");
      }
    });
  }
}

}  // namespace vantry::bench
