// Address supplies walked to the end: every host of 10.0.0.0/12 through Ip.next_ip, and every /64
// of 2001:db8::/48 through Ipv6.next_network, against python3's ipaddress module doing the same
// walks. Each side is timed warm (inside the process, best of several) and cold (a whole process
// that makes one walk: this program runs itself with `--walk`, the peer runs python3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "dyn/errors.hpp"
#include "peer.hpp"
#include "zavik/conf/base/sprinkler.hpp"

namespace {

using dyn::Value;
using zavik::conf::base::Ip;
using zavik::conf::base::Ipv6;

constexpr double kGoalRatio = 30.0;
constexpr const char* kPython = "/usr/bin/python3";
constexpr long kHosts = (1L << 20) - 2;
constexpr long kNetworks = 65534;

long walk_hosts() {
  auto ip = Ip::make(Value("10.0.0.0"), Value("12"));
  long count = 0;
  try {
    for (;;) {
      benchmark::DoNotOptimize(ip->next_ip());
      ++count;
    }
  } catch (const dyn::StopIteration&) {
  }
  return count;
}

long walk_networks() {
  auto ip = Ipv6::make(Value("2001:db8::"), Value("64"));
  long count = 0;
  try {
    for (;;) {
      ip->next_network();
      ++count;
    }
  } catch (const dyn::StopIteration&) {
  }
  return count;
}

long walk(const std::string& which) {
  return which == "hosts" ? walk_hosts() : walk_networks();
}

// The median of `runs` whole-process runs of `argv`.
std::optional<bench::PeerRun> median_run(const std::vector<std::string>& argv, int runs = 5) {
  std::vector<bench::PeerRun> all;
  for (int i = 0; i < runs; ++i)
    if (auto run = bench::run_peer(argv)) all.push_back(*run);
  if (all.empty()) return std::nullopt;
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.whole_s < b.whole_s; });
  return all[all.size() / 2];
}

void BM_Walk(benchmark::State& state, const std::string& which, long expected) {
  for (auto _ : state) {
    long count = walk(which);
    if (count != expected) {
      state.SkipWithError(("walked " + std::to_string(count)).c_str());
      return;
    }
  }
  double ours = bench::best_of([&] { walk(which); }, 5);
  auto ours_cold = median_run({"/proc/self/exe", "--walk", which});
  auto peer_warm = bench::run_peer({kPython, PEER_DIR "/ipaddress_walk.py", which});
  auto peer_cold = median_run({kPython, PEER_DIR "/ipaddress_walk.py", which});
  state.counters["ours_ms"] = ours * 1e3;
  if (peer_warm) state.counters["ratio"] = peer_warm->inside_s / ours;
  bench::report("ipaddress, " + which + " walked, in process",
                peer_warm ? std::optional(peer_warm->inside_s) : std::nullopt, ours, kGoalRatio);
  if (ours_cold && peer_cold) {
    state.counters["ratio_cold"] = peer_cold->whole_s / ours_cold->whole_s;
    bench::report("ipaddress, " + which + " walked, whole process", peer_cold->whole_s, ours_cold->whole_s,
                  kGoalRatio);
  }
}

BENCHMARK_CAPTURE(BM_Walk, hosts_of_a_12, std::string("hosts"), kHosts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Walk, networks_of_a_48, std::string("networks"), kNetworks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // One walk as a whole process: the count, then the seconds, as a peer prints them.
  if (argc == 3 && std::strcmp(argv[1], "--walk") == 0) {
    auto start = std::chrono::steady_clock::now();
    long count = walk(argv[2]);
    std::printf("%ld\n%f\n", count,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
