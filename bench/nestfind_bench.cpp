// Three queries over the routing feature learned from a table of 100,000 routes: ours as textual
// query chains, and JMESPath's nearest expressions on the same structure (read from JSON), in one
// run. Warm, each side is timed from the structure in memory to the result in hand, best of five;
// ours includes making the query object from the dictionary and rebuilding the narrowed
// dictionary. Cold, each query is a whole process on each side, from reading the structure's JSON
// file to the result in hand, with the process's peak memory.
//
// The learning engine takes time quadratic in the size of one command's output (8,000 routes take
// seconds, 100,000 would take most of an hour), so the table is learned in parts of 1,000 routes
// each, and the parts' routes are put together under the one vrf and address family they share.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/module.hpp"
#include "offline_router.hpp"
#include "peer.hpp"
#include "route_table.hpp"
#include "tolvar/datastructures/listdict.hpp"
#include "zavik/ops/utils.hpp"
#include "zavik/utils/nestfind.hpp"

namespace {

using dyn::Value;
using zavik::utils::Nestfind;

constexpr int kRoutes = 100000;
constexpr int kRoutesPerPart = 1000;
constexpr double kGoalRatio = 10.0;
constexpr double kColdGoalRatio = 5.0;
constexpr double kGoalMemory = 1.0;
constexpr const char* kPython = "/usr/bin/python3";
// The entries of every route, flattened by JMESPath projections.
constexpr const char* kEntries = "vrf.*.address_family | [].* | [] | [].routes.* | [] | [].entries.* | []";

struct Query {
  const char* what;
  const char* chain;     // ours
  std::string jmespath;  // the peer's nearest expression
  std::size_t expected;  // entries kept, or values found, on both sides
};

// The `info` of the routing feature learned from a table of `routes` routes, part by part.
Value learned_routes(int routes) {
  Value router = bench::offline_router();
  Value info, all;
  for (int first = 0; first < routes; first += kRoutesPerPart) {
    auto [text, lines] =
        bench::route_table(std::string(FRR_OUTPUTS) + "/frr_show_ip_route.txt", kRoutesPerPart, first);
    Value feature = dyn::call(zavik::ops::get_ops(Value("routing"), router), {router});
    dyn::call_method(feature, "learn", {}, {{"output", Value(text)}});
    Value part = dyn::getattr(feature, "info");
    Value part_routes = dyn::getitem(
        dyn::getitem(dyn::getitem(dyn::getitem(dyn::getitem(part, "vrf"), "default"), "address_family"),
                     "ipv4"),
        "routes");
    if (info.is_none()) {
      info = part;
      all = part_routes;
      continue;
    }
    for (auto [prefix, route] : part_routes.as<dyn::Dict>()->items()) all.as<dyn::Dict>()->set(prefix, route);
  }
  return info;
}

// The number of leaves of a dict, or the length of a list.
std::size_t size_of(const Value& result) {
  if (auto* l = result.as<dyn::List>()) return l->size();
  return Nestfind::make(result)->count();
}

const std::vector<Query>& queries() {
  static const std::vector<Query> all = {
      {"next hops through eth1", "contains('eth1')",
       std::string(kEntries) + " | [].next_hop.* | [] | [?outgoing_interface=='eth1']", 60000},
      {"prefixes of OSPF routes", "contains_key_value('source_protocol', 'ospf').get_values('routes')",
       std::string(kEntries) + " | [?source_protocol=='ospf']", 40000},
      {"routes with a metric over 20", "value_operator('metric', '>', 20)",
       std::string(kEntries) + " | [?metric > `20`]", 20000},
  };
  return all;
}

// Our side of a cold figure, in a process of its own: `json FILE` writes the learned structure to
// FILE; `query FILE N` reads it and runs the query numbered N, failing when the result is not the
// one expected.
int cold(const std::vector<std::string>& args) {
  const std::string& file = args.at(1);
  if (args.at(0) == "json") {
    std::ofstream(file, std::ios::binary) << dyn::json::dumps(learned_routes(kRoutes));
    return 0;
  }
  const Query& q = queries().at(std::stoul(args.at(2)));
  Value info = dyn::json::loads(bench::read_file(file));
  return size_of(Nestfind::str_to_nestfind_query(info, q.chain)) == q.expected ? 0 : 1;
}

void BM_QueryLearnedRoutes(benchmark::State& state) {
  // The structure is written by a process of its own, so that this one stays small while it runs
  // the cold processes, whose peak memory starts at this one's size.
  bench::ScratchDir dir;
  const std::string file = dir.path() + "/routes.json";
  if (!bench::run_quiet(bench::self_argv({"json", file}))) {
    state.SkipWithError("the learned structure could not be written");
    return;
  }
  std::vector<bench::Side> peer_cold(queries().size()), ours_cold(queries().size());
  for (std::size_t i = 0; i < queries().size(); ++i) {
    const Query& q = queries()[i];
    bench::cold_side_by_side(
        {kPython, PEER_DIR "/jmespath_routes.py", file, q.jmespath, std::to_string(q.expected), "wall", "1"},
        bench::self_argv({"query", file, std::to_string(i)}), peer_cold[i], ours_cold[i]);
  }
  Value info = learned_routes(kRoutes);

  for (auto _ : state)
    for (const Query& q : queries()) benchmark::DoNotOptimize(Nestfind::str_to_nestfind_query(info, q.chain));

  // Wall time, and processor time, which moves less on a shared machine.
  double ours_wall = 0, ours_cpu = 0, peer_wall = 0, peer_cpu = 0;
  bool peer_complete = true;
  for (std::size_t i = 0; i < queries().size(); ++i) {
    const Query& q = queries()[i];
    Value result;
    auto run = [&] { result = Nestfind::str_to_nestfind_query(info, q.chain); };
    double wall = bench::best_of(run, 5), cpu = bench::best_cpu_of(run, 5);
    if (size_of(result) != q.expected) {
      state.SkipWithError((std::string(q.what) + ": " + std::to_string(size_of(result)) + " found").c_str());
      return;
    }
    std::vector<std::string> argv{kPython, PEER_DIR "/jmespath_routes.py", file, q.jmespath,
                                  std::to_string(q.expected)};
    auto peer = bench::run_peer(argv);
    argv.push_back("cpu");
    auto peer_cpu_run = bench::run_peer(argv);
    ours_wall += wall;
    ours_cpu += cpu;
    if (peer && peer_cpu_run) {
      peer_wall += peer->inside_s;
      peer_cpu += peer_cpu_run->inside_s;
      std::printf("%s: processor time jmespath %.1f ms, ours %.1f ms, ratio x%.1f\n", q.what,
                  peer_cpu_run->inside_s * 1e3, cpu * 1e3, peer_cpu_run->inside_s / cpu);
    } else {
      peer_complete = false;
    }
    bench::report(std::string("jmespath, ") + q.what, peer ? std::optional(peer->inside_s) : std::nullopt,
                  wall, kGoalRatio);
    bench::report_side_by_side(std::string("jmespath, ") + q.what, peer_cold[i], ours_cold[i], kColdGoalRatio,
                               0, kGoalMemory);
  }

  // What every query of ours pays before it tests anything: one walk of the structure, and the
  // query object made from it.
  struct KeyCount : tolvar::datastructures::FlattenVisitor {
    void enter(const Value&) override { ++keys; }
    void leaf(const Value&) override {}
    void leave() override {}
    long keys = 0;
  } walked;
  double walk = bench::best_of([&] { tolvar::datastructures::flatten(info, walked); }, 5);
  double make = bench::best_of([&] { Nestfind::make(info); }, 5);
  std::printf(
      "ours: the structure's %ld keys walked in %.1f ms; the query object made (and freed) in %.1f ms\n",
      walked.keys / 5, walk * 1e3, make * 1e3);
  state.counters["walk_ms"] = walk * 1e3;
  state.counters["make_ms"] = make * 1e3;
  state.counters["ours_ms"] = ours_wall * 1e3;
  state.counters["ours_cpu_ms"] = ours_cpu * 1e3;
  if (peer_complete) {
    state.counters["jmespath_ms"] = peer_wall * 1e3;
    state.counters["jmespath_cpu_ms"] = peer_cpu * 1e3;
    state.counters["ratio"] = peer_wall / ours_wall;
    state.counters["cpu_ratio"] = peer_cpu / ours_cpu;
    std::printf(
        "all three: jmespath %.1f ms; ours %.1f ms; ratio x%.1f (goal x%.1f); processor time ratio x%.1f\n",
        peer_wall * 1e3, ours_wall * 1e3, peer_wall / ours_wall, kGoalRatio, peer_cpu / ours_cpu);
  }
}
BENCHMARK(BM_QueryLearnedRoutes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench::main(argc, argv, cold);
}
