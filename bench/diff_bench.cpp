// Two snapshots of 100,000 leaves (devices, interfaces, counters, address lists) that differ in one
// leaf of every hundred, compared by our structure diff and by DeepDiff on the same data in one run.
// Each side is timed up to its whole result in hand: DeepDiff's result (every changed value with
// its path), our diff's text. Cold figures are whole processes that read the file, warm ones the
// best of a few comparisons in a running process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "peer.hpp"
#include "zavik/utils/diff.hpp"

namespace {

using dyn::Value;

constexpr int kDevices = 10;
constexpr int kInterfaces = 100;
constexpr int kCounters = 94;  // with 4 addresses, a state and an mtu: 100 leaves per interface
constexpr int kChangeEvery = 100;
constexpr int kChanges = kDevices * kInterfaces * 100 / kChangeEvery;
constexpr double kGoalRatio = 30.0;
constexpr const char* kPython = "/usr/bin/python3";

// Builds one snapshot; in the newer one one leaf of every hundred (counting across the whole tree)
// has another value.
class SnapshotMaker {
 public:
  explicit SnapshotMaker(bool newer) : newer_(newer) {}

  Value make() {
    auto root = dyn::Dict::make();
    for (int d = 0; d < kDevices; ++d) {
      auto interfaces = dyn::Dict::make();
      for (int i = 0; i < kInterfaces; ++i) interfaces->set("eth" + std::to_string(i), interface(d, i));
      root->set("device" + std::to_string(d), dyn::dict({{"interface", Value(interfaces)}}));
    }
    return Value(root);
  }

 private:
  Value interface(int d, int i) {
    auto counters = dyn::Dict::make();
    for (int k = 0; k < kCounters; ++k)
      counters->set("counter" + std::to_string(k), number(d * 1000 + i * 10 + k));
    auto addresses = dyn::List::make();
    for (int a = 0; a < 4; ++a)
      addresses->append(text("192.0.2." + std::to_string((i * 4 + a) % 250) + "/24"));
    return dyn::dict({{"counters", Value(counters)},
                      {"addresses", Value(addresses)},
                      {"state", text("up")},
                      {"mtu", number(1500)}});
  }

  // One leaf in every block of a hundred, at a place that moves from block to block so that
  // counters, list elements and texts all change somewhere.
  bool changes_next() {
    long block = leaf_ / kChangeEvery, place = leaf_ % kChangeEvery;
    ++leaf_;
    return newer_ && place == block * 37 % kChangeEvery;
  }
  Value number(long base) { return changes_next() ? Value(base + 1) : Value(base); }
  Value text(const std::string& base) { return changes_next() ? Value(base + "-new") : Value(base); }

  bool newer_;
  long leaf_ = 0;
};

// The number of changed values a result lists: one added line per changed scalar.
int added_lines(const std::string& text) {
  int n = text.starts_with('+');
  for (std::size_t p = text.find("\n+"); p != std::string::npos; p = text.find("\n+", p + 1)) ++n;
  return n;
}

void BM_DiffSnapshots(benchmark::State& state) {
  // The data is written once; both sides read the same file.
  Value pair = dyn::list({SnapshotMaker(false).make(), SnapshotMaker(true).make()});
  bench::ScratchFile file(dyn::json::dumps(pair));
  Value loaded = dyn::json::load(file.path());
  Value older = dyn::getitem(loaded, 0), newer = dyn::getitem(loaded, 1);

  auto diff = zavik::utils::Diff::make(older, newer);
  for (auto _ : state) {
    diff->findDiff();
    benchmark::DoNotOptimize(diff->diffs());
  }
  std::string text = dyn::str(Value(diff));
  if (int found = added_lines(text); found != kChanges) {
    state.SkipWithError(("found " + std::to_string(found) + " changes").c_str());
    return;
  }
  double ours = bench::best_of(
      [&] {
        diff->findDiff();
        benchmark::DoNotOptimize(dyn::str(Value(diff)));
      },
      bench::kWarmRuns);
  double render = bench::best_of([&] { dyn::str(Value(diff)); });
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["text_ms"] = render * 1e3;

  const std::vector<std::string> peer_argv{kPython, PEER_DIR "/deepdiff_snapshots.py", file.path(),
                                           std::to_string(kChanges)};
  std::vector<std::string> peer_warm_argv = peer_argv;
  peer_warm_argv.push_back(std::to_string(bench::kWarmRuns));
  auto peer = bench::run_peer(peer_warm_argv);
  if (peer) {
    state.counters["deepdiff_ms"] = peer->inside_s * 1e3;
    state.counters["ratio"] = peer->inside_s / ours;
  }
  bench::Figures peer_figures{bench::cold_median(peer_argv),
                              peer ? std::optional(peer->inside_s) : std::nullopt};
  bench::Figures ours_figures{bench::cold_median_of_self({file.path()}), ours};
  bench::report_fair("deepdiff, 100,000 leaves, 1,000 changed", peer_figures, ours_figures, kGoalRatio);
  std::printf("ours: of which the text of the result %.3f ms\n", render * 1e3);
}
BENCHMARK(BM_DiffSnapshots)->Unit(benchmark::kMillisecond)->Iterations(3);

// Our side of the cold figure: a process that reads the snapshots, compares them and writes the
// text of the result.
int diff_once(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  Value loaded = dyn::json::load(args[0]);
  auto diff = zavik::utils::Diff::make(dyn::getitem(loaded, 0), dyn::getitem(loaded, 1));
  diff->findDiff();
  std::string text = dyn::str(Value(diff));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return added_lines(text) == kChanges ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::main(argc, argv, diff_once);
}
