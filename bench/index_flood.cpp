// Child-index lookups of names chosen to collide, against absl::Hash's map.
#include "bench/index_flood.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>
#include <absl/hash/hash.h>
#include <benchmark/benchmark.h>
#include <libxml/tree.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/rss.h"
#include "platform/xml/document_state.h"

namespace vantry::bench {
namespace {

constexpr std::size_t kPresent = 2000;  // a table of 4,096 slots holds them
// The first kPresent names go into the tables; the last 1,000 are looked up but never added, so
// one lookup in three misses.
constexpr std::size_t kNames = kPresent + 1000;

// kNames names "k<n>"; when `clustered`, only those whose absl::Hash in this process starts its
// probes in the same 16 slots of a table of 4,096 (its H1 is the hash without its low 7 bits).
std::vector<std::string> Names(bool clustered) {
  std::vector<std::string> names;
  for (std::uint64_t i = 0; names.size() < kNames; ++i) {
    std::string name = "k" + std::to_string(i);
    // The shift drops the low 7 bits and the mask keeps 12, a slot from 0 to 4,095. Accepting only
    // slots below 16 keeps about one candidate in 256, so 3,000 names take roughly 768,000 tries.
    if (!clustered || ((absl::Hash<std::string_view>{}(name) >> 7) & 0xFFF) < 16) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

std::vector<std::string> NamesOfAnotherProcess() {
  const std::string command = "'" + SelfPath() + "' --clustered-names";
  std::unique_ptr<FILE, int (*)(FILE*)> child(::popen(command.c_str(), "r"), &::pclose);
  if (child == nullptr) throw std::runtime_error("cannot start " + command);
  std::vector<std::string> names;
  char line[64];
  while (std::fgets(line, sizeof line, child.get()) != nullptr) {
    // The newline's position is the name's length: for "k17\n" it is 3, which leaves "k17".
    names.emplace_back(line, std::string_view(line).find('\n'));
  }
  // release() comes first so that the pipe is closed once, here, where the child's exit status can
  // be read; the deleter closes it only when an exception leaves the loop.
  if (::pclose(child.release()) != 0 || names.size() != kNames) {
    throw std::runtime_error(command + " failed");
  }
  return names;
}

void TimeChildIndex(benchmark::State& state, const std::vector<std::string>& names) {
  // Declared before the index and the result set, so the nodes are freed after both are gone.
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(xmlNewDoc(BAD_CAST "1.0"), &xmlFreeDoc);
  xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "r", nullptr);
  xmlDocSetRootElement(doc.get(), root);
  xml::ChildIndex index;
  for (std::size_t i = 0; i < kPresent; ++i) {
    index.Add(xmlNewChild(root, nullptr, BAD_CAST names[i].c_str(), nullptr));
  }
  xml::NodeSet found;
  std::size_t i = 0;
  for (auto _ : state) {
    found.clear();
    index.AppendNamed(names[i], &found);
    benchmark::DoNotOptimize(found);
    i = i + 1 == names.size() ? 0 : i + 1;
  }
}

void TimeAbslHash(benchmark::State& state, const std::vector<std::string>& names) {
  // The keys are views into `names`, which must stay unchanged while the map lives.
  absl::flat_hash_map<std::string_view, absl::InlinedVector<const void*, 1>> map;
  for (std::size_t i = 0; i < kPresent; ++i) map[names[i]].push_back(names[i].data());
  std::size_t i = 0;
  for (auto _ : state) {
    const auto it = map.find(names[i]);
    // Each key in the map had a pointer pushed when it was added, so a found entry has an element
    // 0.
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second[0]);
    i = i + 1 == names.size() ? 0 : i + 1;
  }
}

}  // namespace

void RegisterIndexLookups() {
  // Static because the registered lambdas keep pointers to these vectors and run after this
  // function has returned.
  static const std::vector<std::string> plain = Names(false);
  static const std::vector<std::string> clustered = NamesOfAnotherProcess();
  for (const auto* names : {&plain, &clustered}) {
    const std::string kind = names == &plain ? "/plain" : "/clustered";
    benchmark::RegisterBenchmark(("index_lookup/child_index" + kind).c_str(),
                                 [names](benchmark::State& s) { TimeChildIndex(s, *names); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("index_lookup/absl_hash" + kind).c_str(),
                                 [names](benchmark::State& s) { TimeAbslHash(s, *names); })
        ->UseRealTime();
  }
}

int PrintClusteredNames() {
  for (const std::string& name : Names(true)) std::cout << name << '\n';
  // A failed write leaves the stream false, and the exit status 1 then makes the parent's pclose
  // check throw.
  return std::cout.flush() ? 0 : 1;
}

}  // namespace vantry::bench
