// The benchmark program: generates the settings files, then times every store compiled in at
// every size (open, get hit, get miss, set existing, set new, each save durable) beside the
// floors (read(2) of the file, a durable write of as many bytes, and for XML libxml2's parse of
// the file with no tree built), and measures each store's memory after open in a child process.
// Run with --rss-child by itself for that measurement.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "bench/file_io.h"
#include "bench/parse_floor.h"
#include "bench/rss.h"
#include "bench/save_parts.h"
#include "bench/store.h"
#include "bench/workspace.h"

namespace vantry::bench {
namespace {

constexpr int kSizes[] = {100, 10'000, 200'000};
constexpr int kMemorySize = 200'000;
constexpr std::size_t kSampleSize = 4096;  // a power of two, so an index wraps with a mask
const std::string kFallback = "fallback-value-00000";

// Runs `body`, turning an exception into a skipped benchmark with its message.
template <typename Body>
void Guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void TimeOpen(benchmark::State& state, Workspace& space, const StoreKind& kind, int keys) {
  Guarded(state, [&] {
    const std::string path = space.WorkingCopy(kind, keys, "open");
    // One open before the clock starts, so the timed ones find the heap grown as they need it.
    std::unique_ptr<Store> previous = kind.make();
    previous->Open(path);
    for (auto _ : state) {
      state.PauseTiming();
      previous.reset();  // closing is not part of opening
      auto store = kind.make();
      store->BeforeReopen(path);
      state.ResumeTiming();
      store->Open(path);
      previous = std::move(store);
    }
  });
}

void TimeGet(benchmark::State& state, Workspace& space, const StoreKind& kind, int keys,
             bool missing) {
  Guarded(state, [&] {
    Store& store = *space.Opened(kind, keys, "read").store;
    const auto names = SampleNames(keys, kSampleSize, missing);
    // A store that misses a key it holds, or finds one it lacks, is not measured.
    const bool found = store.Get(names[0], kFallback) != kFallback;
    if (found == missing) {
      state.SkipWithError(missing ? "a missing key was found" : "an existing key was not found");
      return;
    }
    std::size_t i = 0;
    for (auto _ : state)
      benchmark::DoNotOptimize(store.Get(names[i++ & (kSampleSize - 1)], kFallback));
  });
}

void TimeSetExisting(benchmark::State& state, Workspace& space, const StoreKind& kind, int keys) {
  Guarded(state, [&] {
    OpenStore& open = space.Opened(kind, keys, "write");
    const auto names = SampleNames(keys, kSampleSize, false);
    const std::string values[2] = {"updated-value-000000", "updated-value-111111"};
    std::size_t i = 0;
    for (auto _ : state) {
      open.store->Set(names[i & (kSampleSize - 1)], values[(i >> 12) & 1]);
      ++i;
    }
  });
}

void TimeSetNew(benchmark::State& state, Workspace& space, const StoreKind& kind, int keys) {
  Guarded(state, [&] {
    OpenStore& open = space.Opened(kind, keys, "write");
    const auto sections = SampleNames(keys, kSampleSize, false);
    // The file may grow by 1% (at least one key) before it is restored, so the size stays N.
    const long growth = std::max(1, keys / 100);
    for (auto _ : state) {
      if (open.keys_added >= growth) {
        state.PauseTiming();
        space.Restore(kind, keys, open);
        state.ResumeTiming();
      }
      SettingName name = sections[static_cast<std::size_t>(open.names_used) & (kSampleSize - 1)];
      name.key = "new" + std::to_string(open.names_used++);
      open.store->Set(name, "created-value-000000");
      ++open.keys_added;
    }
  });
}

// 200 changed settings, then one durable save, through the store's own batch.
void TimeBatch(benchmark::State& state, Workspace& space, const StoreKind& kind, int keys) {
  Guarded(state, [&] {
    OpenStore& open = space.Opened(kind, keys, "batch");
    const auto names = SampleNames(keys, 200, false);
    const std::string values[2] = {"batched-value-000000", "batched-value-111111"};
    std::size_t i = 0;
    for (auto _ : state) {
      if (!open.store->SetBatch(names, values[i++ & 1])) {
        state.SkipWithError("the store has no batches");
        return;
      }
    }
  });
}

void TimeReadFloor(benchmark::State& state, const std::string& path) {
  Guarded(state, [&] {
    std::string buffer(std::filesystem::file_size(path) + 1, '\0');
    for (auto _ : state) benchmark::DoNotOptimize(ReadInto(path, buffer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(buffer.size() - 1));
  });
}

void TimeParseFloor(benchmark::State& state, const std::string& path) {
  Guarded(state, [&] {
    for (auto _ : state) {
      if (!ParseWithoutTree(ReadFile(path))) throw std::runtime_error(path + " does not parse");
    }
  });
}

void TimeWriteFloor(benchmark::State& state, const std::string& pristine, const std::string& path) {
  Guarded(state, [&] {
    const std::string bytes(std::filesystem::file_size(pristine), 'x');
    for (auto _ : state) WriteFileDurably(path, bytes);
  });
}

void MeasureMemory(benchmark::State& state, Workspace& space, const StoreKind& kind) {
  Guarded(state, [&] {
    const std::string path = space.Pristine(kind.format, kMemorySize);
    OpenMemory memory;
    for (auto _ : state) memory = MeasureOpenMemory(kind.name, path);
    state.counters["peak_rss_bytes"] = static_cast<double>(memory.peak_kb) * 1024;
    state.counters["retained_rss_bytes"] = static_cast<double>(memory.retained_kb) * 1024;
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  });
}

// Names read "OPERATION/STORE/KEYS"; floors use the format's name as STORE.
void RegisterAll(Workspace& space) {
  auto add = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
  };
  for (int keys : kSizes) {
    const std::string n = std::to_string(keys);
    for (Format format : {Format::kXml, Format::kIni, Format::kKeyFile}) {
      const std::string pristine = space.Pristine(format, keys);
      const std::string label = FileSuffix(format) + 1;
      add("floor_read/" + label + "/" + n,
          [pristine](benchmark::State& s) { TimeReadFloor(s, pristine); });
      if (format == Format::kXml) {
        add("floor_parse/" + label + "/" + n,
            [pristine](benchmark::State& s) { TimeParseFloor(s, pristine); });
      }
      add("floor_write/" + label + "/" + n, [pristine, &space, n, label](benchmark::State& s) {
        TimeWriteFloor(s, pristine, space.dir() + "/floor-" + n + "." + label);
      });
    }
    for (const StoreKind& kind : Stores()) {
      const std::string tail = "/" + kind.name + "/" + n;
      add("open" + tail, [&, keys](benchmark::State& s) { TimeOpen(s, space, kind, keys); });
      add("get_hit" + tail,
          [&, keys](benchmark::State& s) { TimeGet(s, space, kind, keys, false); });
      add("get_miss" + tail,
          [&, keys](benchmark::State& s) { TimeGet(s, space, kind, keys, true); });
      add("set_existing" + tail,
          [&, keys](benchmark::State& s) { TimeSetExisting(s, space, kind, keys); });
      add("set_new" + tail, [&, keys](benchmark::State& s) { TimeSetNew(s, space, kind, keys); });
      add("batch" + tail, [&, keys](benchmark::State& s) { TimeBatch(s, space, kind, keys); });
    }
  }
  RegisterSaveParts(space, kSizes, std::size(kSizes));
  for (const StoreKind& kind : Stores()) {
    benchmark::RegisterBenchmark(("rss/" + kind.name + "/" + std::to_string(kMemorySize)).c_str(),
                                 [&](benchmark::State& s) { MeasureMemory(s, space, kind); })
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace vantry::bench

int main(int argc, char** argv) {
  using namespace vantry::bench;
  if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0) {
    return RunOpenMemoryChild(argv[2], argv[3]);
  }
  // Freed memory stays with the process and large blocks come from the heap, as in a process
  // that has run a while: each timed open, get and save then finds memory that is already
  // mapped, whatever ran before it, and the figures hold the stores' own work. First-touch
  // page faults belong to the memory figures, measured apart in fresh processes.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    const char* parent = std::getenv("VANTRY_BENCH_DIR");
    Workspace space(parent != nullptr ? parent : "", kSizes, std::size(kSizes));
    // The component stores register their module here; the memory children inherit it.
    setenv("COM_REGISTRY", (space.dir() + "/registry").c_str(), 1);
    RegisterAll(space);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& e) {
    std::cerr << "vantry_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
