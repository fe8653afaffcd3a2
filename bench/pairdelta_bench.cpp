// Two states of a nested dictionary of 100,000 leaves (devices, interfaces, counters and texts): in
// the newer one a leaf of every hundred has another value, and every tenth interface has lost a
// key and gained another. The pair delta and DeepDiff compare the same pair, read from one JSON
// file, in one run:
// - warm: in-process, the pair already loaded, best of several comparisons;
// - cold: a whole process that reads the file, compares the pair and checks what it found, median
//   of several processes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "peer.hpp"
#include "zavik/ops/base/pairdelta.hpp"

namespace {

using dyn::Value;
using namespace zavik::ops::base::pairdelta;

constexpr int kDevices = 10;
constexpr int kInterfaces = 100;
constexpr int kLeaves = 100;  // per interface: 90 counters, 10 texts
constexpr int kCounters = 90;
constexpr int kChanged = kDevices * kInterfaces;       // one leaf per interface
constexpr int kAdded = kDevices * kInterfaces / 10;    // one key in every tenth interface
constexpr int kRemoved = kDevices * kInterfaces / 10;  // one key in every tenth interface
constexpr int kRuns = 5;
constexpr double kGoalRatio = 30.0;
constexpr const char* kPython = "/usr/bin/python3";

// One interface's leaves; in the newer state the leaf at a place that moves from interface to
// interface (never the first) changes, and every tenth interface has lost its first leaf and
// gained a leaf "added".
Value interface_leaves(int d, int i, bool newer) {
  const int n = d * kInterfaces + i;
  const int changed_place = n * 37 % (kLeaves - 1) + 1;
  const bool tenth = i % 10 == 0;
  auto leaves = dyn::Dict::make(kLeaves + 1);
  for (int k = 0; k < kLeaves; ++k) {
    if (newer && tenth && k == 0) continue;
    const bool changes = newer && k == changed_place;
    if (k < kCounters)
      leaves->set("counter" + std::to_string(k), Value(n * 1000 + k + (changes ? 1 : 0)));
    else
      leaves->set("text" + std::to_string(k), Value("v" + std::to_string(n) + (changes ? "-new" : "")));
  }
  if (newer && tenth) leaves->set("added", Value(1));
  return Value(leaves);
}

Value make_state(bool newer) {
  auto root = dyn::Dict::make();
  for (int d = 0; d < kDevices; ++d) {
    auto interfaces = dyn::Dict::make();
    for (int i = 0; i < kInterfaces; ++i)
      interfaces->set("eth" + std::to_string(i), interface_leaves(d, i, newer));
    root->set("device" + std::to_string(d), dyn::dict({{"interface", Value(interfaces)}}));
  }
  return Value(root);
}

// Whether the comparison found exactly the changes made.
bool found_all(const PairDelta& delta) {
  int changed = 0, added = 0, removed = 0;
  for (const Value& item : delta.diffs()->items) {
    changed += item.as<DictDiffDiffItem>() != nullptr;
    added += item.as<DictDiffAddItem>() != nullptr;
    removed += item.as<DictDiffRemoveItem>() != nullptr;
  }
  return changed == kChanged && added == kAdded && removed == kRemoved;
}

dyn::Ref<PairDelta> compared(const std::string& pair_file) {
  Value pair = dyn::json::load(pair_file);
  auto delta = PairDelta::make(dyn::getitem(pair, 0), dyn::getitem(pair, 1));
  delta->findDiff();
  return delta;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::string> peer_argv(const std::string& pair_file, int runs) {
  return {kPython,
          PEER_DIR "/deepdiff_pairdelta.py",
          pair_file,
          std::to_string(kChanged),
          std::to_string(kAdded),
          std::to_string(kRemoved),
          std::to_string(runs)};
}

// Whole processes, median of kRuns; nothing when a run fails.
std::optional<double> cold_ours(const std::string& pair_file) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<double> times;
  for (int k = 0; k < kRuns; ++k) {
    auto t = bench::run_quiet({self, "--once", pair_file});
    if (!t) return std::nullopt;
    times.push_back(*t);
  }
  return median(times);
}

std::optional<double> cold_peer(const std::string& pair_file) {
  std::vector<double> times;
  for (int k = 0; k < kRuns; ++k) {
    auto run = bench::run_peer(peer_argv(pair_file, 1));
    if (!run) return std::nullopt;
    times.push_back(run->whole_s);
  }
  return median(times);
}

void BM_PairDelta(benchmark::State& state) {
  Value pair = dyn::list({make_state(false), make_state(true)});
  bench::ScratchFile file(dyn::json::dumps(pair));
  auto delta = compared(file.path());
  for (auto _ : state) {
    delta->findDiff();
    benchmark::DoNotOptimize(delta->diffs());
  }
  if (!found_all(*delta)) {
    state.SkipWithError("the pair delta did not find the changes made");
    return;
  }
  double warm = bench::best_of([&] { delta->findDiff(); }, kRuns);
  double render = bench::best_of([&] { dyn::str(Value(delta)); }, kRuns);
  state.counters["ours_ms"] = warm * 1e3;
  state.counters["text_ms"] = render * 1e3;

  auto peer = bench::run_peer(peer_argv(file.path(), kRuns));
  std::optional<double> peer_warm = peer ? std::optional(peer->inside_s) : std::nullopt;
  if (peer_warm) state.counters["deepdiff_ms"] = *peer_warm * 1e3;
  bench::report("deepdiff warm, 100,000 leaves, 1,200 differences", peer_warm, warm, kGoalRatio);

  std::optional<double> ours_cold = cold_ours(file.path());
  if (!ours_cold) {
    state.SkipWithError("the pair delta's own process failed");
    return;
  }
  bench::report("deepdiff cold (whole process: read, compare, check)", cold_peer(file.path()), *ours_cold,
                kGoalRatio);
  std::printf("ours: the text of the result in %.3f ms\n", render * 1e3);
}
BENCHMARK(BM_PairDelta)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// `--once PAIR_FILE` is the cold run: one whole process that reads the pair, compares it and
// exits 0 when it found the changes made.
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--once") return found_all(*compared(argv[2])) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
