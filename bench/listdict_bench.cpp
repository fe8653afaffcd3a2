// Flattening a parser-sized output (100k leaves: devices, interface lists, counters) into a
// ListDict, and rebuilding it from the whole entry list and from a narrowed one.
#include <benchmark/benchmark.h>

#include <string>

#include "dyn/containers.hpp"
#include "tolvar/datastructures/listdict.hpp"

namespace {

using tolvar::datastructures::ListDict;

constexpr int kDevices = 100;
constexpr int kInterfaces = 100;  // 10 leaves each: 100 * 100 * 10 = 100k leaves

// Ten leaves come from here: status, mtu, two under ipv4, four counters, bandwidth and
// description. Counter values don't repeat across the structure, since i * 10 + k stays below
// 1,000 while devices lie 1,000,003 apart: d=2, i=5, k=3 gives 2000059.
dyn::Value interface(int d, int i) {
  auto counters = dyn::List::make();
  for (int k = 0; k < 4; ++k) counters->append(static_cast<dyn::Int>(d) * 1'000'003 + i * 10 + k);
  auto intf = dyn::Dict::make();
  intf->set("status", i % 2 ? "up" : "down");
  intf->set("mtu", 1500);
  intf->set("ipv4", dyn::dict({{"address", "192.0.2." + std::to_string(i)}, {"prefix", 24}}));
  intf->set("counters", counters);
  intf->set("bandwidth", 1000000);
  intf->set("description", "link " + std::to_string(d) + "/" + std::to_string(i));
  return intf;
}

// Built on the first call and kept for the life of the process, so the benchmarks share one
// structure and must not change it.
const dyn::Value& output() {
  static const dyn::Value top = [] {
    auto devices = dyn::Dict::make();
    for (int d = 0; d < kDevices; ++d) {
      auto intfs = dyn::Dict::make();
      for (int i = 0; i < kInterfaces; ++i) intfs->set("Ethernet" + std::to_string(i), interface(d, i));
      devices->set("r" + std::to_string(d), dyn::dict({{"interface", dyn::Value(intfs)}}));
    }
    return dyn::dict({{"device", dyn::Value(devices)}});
  }();
  return top;
}

void BM_Flatten(benchmark::State& state) {
  // The temporary result is released inside the iteration, so freeing it counts towards the time.
  for (auto _ : state) benchmark::DoNotOptimize(ListDict::from(output()));
  // Flattens once more after the timed loop, just to get the entry count for the rate.
  state.SetItemsProcessed(state.iterations() * ListDict::from(output())->size());
}
BENCHMARK(BM_Flatten)->Unit(benchmark::kMillisecond);

void BM_ReconstructWhole(benchmark::State& state) {
  // Flattened before the loop, which leaves the rebuilding alone to be timed.
  auto ld = ListDict::from(output());
  for (auto _ : state) benchmark::DoNotOptimize(ld->reconstruct());
  state.SetItemsProcessed(state.iterations() * ld->size());
}
BENCHMARK(BM_ReconstructWhole)->Unit(benchmark::kMillisecond);

// Every counter entry, appended as a key selection appends them: the lists get compacted.
void BM_ReconstructNarrowed(benchmark::State& state) {
  auto full = ListDict::from(output());
  auto narrowed = ListDict::make();
  // Depth decides: device, r0, interface, Ethernet0, ipv4, address is six keys and stays, while
  // mtu, at five, is dropped.
  for (const auto& e : full->entries())
    if (e->path_tuple().size() == 6) narrowed->append(e);
  for (auto _ : state) benchmark::DoNotOptimize(narrowed->reconstruct());
  state.SetItemsProcessed(state.iterations() * narrowed->size());
}
BENCHMARK(BM_ReconstructNarrowed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
