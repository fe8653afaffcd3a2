// The runtime's hot paths: dict insertion and lookup against std::unordered_map, repr() of a large
// nested structure against the language's own repr() of the same data, and freeing such data.
#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_map>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "peer.hpp"

namespace {

// Shared by the four map benchmarks, so that their times compare for the same number of keys.
constexpr int kKeys = 1'000'000;

// The dict is made and destroyed inside the timed loop and nothing is reserved, so growth and
// teardown count along with the insertions and lookups.
void DictInsertLookupInts(benchmark::State& state) {
  for (auto _ : state) {
    auto d = dyn::Dict::make();
    for (int i = 0; i < kKeys; ++i) d->set(i, i);
    // The keys 0 to 999,999 add up to 499,999,500,000, which needs more than 32 bits.
    std::int64_t sum = 0;
    for (int i = 0; i < kKeys; ++i) sum += static_cast<std::int64_t>(d->find(i)->as_int());
    // Using the sum keeps the compiler from dropping the lookups as dead code.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(DictInsertLookupInts)->Unit(benchmark::kMillisecond);

// The baseline takes the same steps in the same order, also without a reserve; a change to one
// side's loop has to be made on the other too.
void UnorderedMapInsertLookupInts(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::int64_t, std::int64_t> m;
    for (int i = 0; i < kKeys; ++i) m.emplace(i, i);
    std::int64_t sum = 0;
    for (int i = 0; i < kKeys; ++i) sum += m.find(i)->second;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(UnorderedMapInsertLookupInts)->Unit(benchmark::kMillisecond);

// All keys share a 19-character prefix and differ only in the digits after it, so comparing two of
// them has to read past the prefix.
std::vector<std::string> string_keys() {
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) keys.push_back("GigabitEthernet0/0/" + std::to_string(i));
  return keys;
}

void DictInsertLookupStrings(benchmark::State& state) {
  auto raw = string_keys();
  // The texts become Values before the loop, which leaves that conversion out of the timing;
  // insertion and lookup then use the same key objects.
  std::vector<dyn::Value> keys(raw.begin(), raw.end());
  for (auto _ : state) {
    auto d = dyn::Dict::make();
    for (int i = 0; i < kKeys; ++i) d->set(keys[i], i);
    std::int64_t sum = 0;
    for (int i = 0; i < kKeys; ++i) sum += static_cast<std::int64_t>(d->find(keys[i])->as_int());
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(DictInsertLookupStrings)->Unit(benchmark::kMillisecond);

void UnorderedMapInsertLookupStrings(benchmark::State& state) {
  auto keys = string_keys();
  for (auto _ : state) {
    std::unordered_map<std::string, std::int64_t> m;
    // Each emplace copies its key text into the map, so that copy is part of the measured
    // insertion.
    for (int i = 0; i < kKeys; ++i) m.emplace(keys[i], i);
    std::int64_t sum = 0;
    for (int i = 0; i < kKeys; ++i) sum += m.find(keys[i])->second;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(UnorderedMapInsertLookupStrings)->Unit(benchmark::kMillisecond);

// 100 interfaces x 100 sub-entries x 10 leaves = 100k leaves of mixed kinds.
dyn::Value nested_100k() {
  auto top = dyn::Dict::make();
  for (int i = 0; i < 100; ++i) {
    auto intf = dyn::Dict::make();
    for (int j = 0; j < 100; ++j) {
      auto leaf = dyn::Dict::make();
      for (int k = 0; k < 10; ++k) {
        std::string key = "k" + std::to_string(k);
        // The ten keys of a leaf give three ints (k = 0, 4, 8), three texts (1, 5, 9), two floats
        // (2, 6) and two bools (3, 7).
        switch (k % 4) {
          case 0:
            leaf->set(key, i * j * k);
            break;
          case 1:
            // The apostrophe makes Python's repr choose double quotes around the text, so quote
            // selection is exercised as well.
            leaf->set(key, "it's up " + std::to_string(j));
            break;
          case 2:
            // Dividing by 7 mostly gives long fractions, such as 1/7.0 = 0.14285714285714285, so
            // printing floats costs real work.
            leaf->set(key, (i + j) / 7.0);
            break;
          default:
            leaf->set(key, dyn::Value(k % 2 == 0));
            break;
        }
      }
      intf->set("sub" + std::to_string(j), leaf);
    }
    top->set("GigabitEthernet0/" + std::to_string(i), intf);
  }
  return top;
}

// Has to build the same keys and values as nested_100k, or the two repr times no longer describe
// the same data. Building stays outside the timed part, and the best of five runs is printed.
const char* kPythonNested = R"PY(
import time
top = {}
for i in range(100):
    intf = {}
    for j in range(100):
        leaf = {}
        for k in range(10):
            key = "k%d" % k
            m = k % 4
            leaf[key] = i*j*k if m == 0 else ("it's up %d" % j if m == 1 else ((i+j)/7.0 if m == 2 else (k % 2 == 0)))
        intf["sub%d" % j] = leaf
    top["GigabitEthernet0/%d" % i] = intf
best = 1e9
for _ in range(5):
    t = time.perf_counter(); s = repr(top); best = min(best, time.perf_counter() - t)
print(best)
)PY";

void ReprNested100k(benchmark::State& state) {
  // Built once, before the loop, so an iteration covers only producing the text and freeing it.
  dyn::Value data = nested_100k();
  for (auto _ : state) benchmark::DoNotOptimize(dyn::repr(data));
}
BENCHMARK(ReprNested100k)->Unit(benchmark::kMillisecond);

// Dropping the last reference to a large result frees every container in it: 10,100 dicts and
// their 100k leaves here, the way a parse's output is dropped after use.
void DropNested100k(benchmark::State& state) {
  for (auto _ : state) {
    dyn::Value data = nested_100k();
    auto start = std::chrono::steady_clock::now();
    // Overwriting the value releases the tree here, between the two clock readings, instead of at
    // the end of the scope.
    data = dyn::Value();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
// With manual time only the span given to SetIterationTime counts, which excludes rebuilding the
// tree in every iteration.
BENCHMARK(DropNested100k)->UseManualTime()->Unit(benchmark::kMillisecond);

// A list of 200k small records (a dict of two entries holding a list of two texts): the many
// small containers of a table's rows.
void DropManySmallRecords(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = dyn::List::make();
    rows->items.reserve(200'000);
    for (int i = 0; i < 200'000; ++i)
      rows->append(dyn::dict({{"name", "Gi0/" + std::to_string(i)}, {"peers", dyn::list({"a", "b"})}}));
    dyn::Value data(rows);
    // The list has two owners at this point. Without this reset the timed assignment would leave
    // the list alive, and it would be freed only after the clock had stopped.
    rows.reset();
    auto start = std::chrono::steady_clock::now();
    data = dyn::Value();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(DropManySmallRecords)->UseManualTime()->Unit(benchmark::kMillisecond);

// Takes the best of five on this side, as the Python script does on its own, so both figures are
// minimums over equally many runs.
void compare_repr_with_peer() {
  dyn::Value data = nested_100k();
  // Starts above any real duration, so the first run replaces it.
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(dyn::repr(data));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  bench::report("repr of a 100k-leaf nested dict (python3)", bench::python_seconds(kPythonNested), best, 5.0);
}

}  // namespace

// The comparison runs after the registered benchmarks and is not one of them, so a benchmark
// filter on the command line does not leave it out.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  compare_repr_with_peer();
  benchmark::Shutdown();
}
