// A route table of 100,000 routes parsed into its schema-checked dict, ours and a TextFSM template's,
// in one run, with the peak memory of each. Both sides are timed up to the result in hand, cold (a
// whole process that reads the table and parses it once) and warm (the best of a few parses in a
// running process); ours is also given with the previous result freed in each parse.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "peer.hpp"
#include "route_table.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;

constexpr int kRoutes = 100000;
constexpr double kGoalRatio = 30.0;
constexpr const char* kPython = "/usr/bin/python3";

// A parser object of the route table's parser, on no device: the output is given to it.
Value route_parser() {
  zavik::register_modules();
  Value cls = dyn::getattr(Value(dyn::import_module("zavik.libs.parser.frr.show_routing")), "ShowIpRoute");
  return dyn::call(cls, {Value()});
}

Value parse(const Value& parser, const Value& text) {
  return dyn::call_method(parser, "parse", {}, {{"output", text}});
}

// The peak resident size (KiB) of a child that runs `work`. A child starts with this process's peak
// at the fork, so children are forked before this process has parsed anything.
long child_peak_kib(const std::function<void()>& work) {
  pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

// The best of three parses, wall and processor time (user and system) in seconds, each by a parser
// made for it and up to the result in hand, as the peer's time runs from making its state machine
// to its rows. The parser keeps its last output, so the result is freed with the parser, after the
// clock has stopped, as the peer's rows are. On a shared machine the processor time moves less
// than the wall time.
struct ParseTimes {
  double wall = 1e9, cpu = 1e9;
};
ParseTimes best_parse(const Value& output) {
  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  ParseTimes best;
  for (int k = 0; k < bench::kWarmRuns; ++k) {
    auto wall_start = std::chrono::steady_clock::now();
    double cpu_start = cpu_now();
    Value parser = route_parser();
    Value result = parse(parser, output);
    best.cpu = std::min(best.cpu, cpu_now() - cpu_start);
    best.wall = std::min(
        best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count());
  }
  return best;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024;
}

void BM_ParseRouteTable(benchmark::State& state) {
  auto [text, lines] = bench::route_table(std::string(FRR_OUTPUTS) + "/frr_show_ip_route.txt", kRoutes);
  Value output(text);

  // Both sides' memory first, while this process holds only the table's text: the children's peaks
  // are then their own.
  long base = child_peak_kib([&] { route_parser(); });
  long peak = child_peak_kib([&] { parse(route_parser(), output); });
  bench::ScratchFile file(text);
  const std::vector<std::string> peer_argv{kPython, PEER_DIR "/textfsm_routes.py",
                                           PEER_DIR "/frr_routes.textfsm", file.path(),
                                           std::to_string(lines)};
  std::vector<std::string> peer_warm_argv = peer_argv;
  peer_warm_argv.push_back(std::to_string(bench::kWarmRuns));
  auto peer = bench::run_peer(peer_warm_argv);
  bench::Figures peer_figures{bench::cold_median(peer_argv),
                              peer ? std::optional(peer->inside_s) : std::nullopt};
  bench::Figures ours_figures{bench::cold_median_of_self({file.path()}), std::nullopt};

  Value parser = route_parser();
  for (auto _ : state) {
    Value result = parse(parser, output);
    if (!dyn::truthy(result)) state.SkipWithError("the table parsed to nothing");
    benchmark::DoNotOptimize(result);
  }
  ParseTimes best = best_parse(output);
  double ours = best.wall, ours_cpu = best.cpu;
  // The same parser again and again: each parse also frees the one before.
  double with_free = bench::best_of([&] { parse(parser, output); });

  state.counters["ours_ms"] = ours * 1e3;
  state.counters["ours_cpu_ms"] = ours_cpu * 1e3;
  state.counters["ours_freeing_previous_ms"] = with_free * 1e3;
  state.counters["ours_peak_MiB"] = mib(peak);
  state.counters["ours_parse_MiB"] = mib(peak - base);
  if (peer) {
    state.counters["textfsm_ms"] = peer->inside_s * 1e3;
    state.counters["textfsm_peak_MiB"] = mib(peer->peak_kib);
    state.counters["ratio"] = peer->inside_s / ours;
  }
  ours_figures.warm_s = ours;
  bench::report_fair("textfsm, 100,000 routes", peer_figures, ours_figures, kGoalRatio);
  std::printf("ours: %.3f ms of processor time; %.3f ms when each parse also frees the one before\n",
              ours_cpu * 1e3, with_free * 1e3);
  std::printf("ours: peak %.1f MiB (%.1f MiB for the parse)\n", mib(peak), mib(peak - base));
  if (peer) std::printf("textfsm: peak %.1f MiB\n", mib(peer->peak_kib));
}
BENCHMARK(BM_ParseRouteTable)->Unit(benchmark::kMillisecond)->Iterations(3);

// Our side of the cold figure: a process that reads the table, parses it once and ends.
int parse_once(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  return dyn::truthy(parse(route_parser(), Value(bench::read_file(args[0])))) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::main(argc, argv, parse_once);
}
