// A kernel routing table of 10,000 routes (the `route -n` form, as captured from the FRR lab)
// turned into rows by the column-table parser, and by python3-textfsm with a template of the same
// table, in one run: warm (in-process, best of several, from the output in hand to the rows) and
// cold (a whole process that reads the output file and writes the rows, median of several). Both
// sides write their rows in one form, compared byte for byte before any figure is reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "peer.hpp"
#include "zavik/modules.hpp"
#include "zavik/tablescan/_tablescan.hpp"

namespace {

using dyn::Value;

constexpr int kRows = 10000;
constexpr int kColdRuns = 5;
constexpr int kWarmRuns = 5;
constexpr double kGoalRatio = 20.0;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPeer = PEER_DIR "/textfsm_table.py";
constexpr const char* kTemplate = PEER_DIR "/route_table.textfsm";

// The table's title and header, then `rows` routes of a few kinds, each on a destination of its own.
std::string route_table(int rows) {
  std::string out =
      "Kernel IP routing table\n"
      "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";
  char line[160];
  for (int i = 0; i < rows; ++i) {
    char destination[32], gateway[32];
    std::snprintf(destination, sizeof destination, "10.%d.%d.0", i / 256 % 256, i % 256);
    if (i % 4 == 0)
      std::snprintf(gateway, sizeof gateway, "0.0.0.0");
    else
      std::snprintf(gateway, sizeof gateway, "192.0.2.%d", i % 60 + 2);
    std::snprintf(line, sizeof line, "%-15s %-15s %-15s %-5s %-6d %-6d %3d %s\n", destination, gateway,
                  i % 4 == 0 ? "255.255.255.0" : "255.255.255.192", i % 4 == 0 ? "U" : "UG",
                  i % 4 == 0 ? 0 : 20, 0, i % 7, i % 4 == 0 ? "eth1" : "eth0");
    out += line;
  }
  return out;
}

Value headings() {
  return dyn::list({"Destination", "Gateway", "Genmask", "Flags", "Metric", "Ref", "Use", "Iface"});
}

// The table as the column-table parser gives it: routes keyed by destination.
Value parse(const Value& output) {
  zavik::tablescan::oper_fill_tabular::Options o;
  o.device_output = output;
  o.device_os = Value("linux");
  o.header_fields = headings();
  return zavik::tablescan::oper_fill_tabular::make(o)->entries();
}

// The rows, one per line, their fields separated by "|", as the peer writes them.
std::string rows_text(const Value& entries) {
  std::string out;
  for (auto [destination, row] : entries.as<dyn::Dict>()->items()) {
    const char* separator = "";
    for (auto [heading, cell] : row.as<dyn::Dict>()->items()) {
      out += separator;
      out += cell.as_str();
      separator = "|";
    }
    out += '\n';
  }
  return out;
}

void start_up() {
  zavik::register_modules();
  dyn::import_module("zavik.tablescan");
}

// The cold run of our side: this program started again with "--cold OUTPUT OUT".
int cold_run(const char* output, const char* out) {
  start_up();
  std::ofstream(out, std::ios::binary) << rows_text(parse(Value(bench::read_file(output))));
  return 0;
}

struct Inputs {
  std::string text = route_table(kRows);
  bench::ScratchFile file{text};
  Value output{text};
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

void BM_ColumnTable(benchmark::State& state) {
  start_up();
  Inputs& in = inputs();
  for (auto _ : state) benchmark::DoNotOptimize(parse(in.output));
  state.counters["rows"] = static_cast<double>(dyn::len(parse(in.output)));
}
BENCHMARK(BM_ColumnTable)->Unit(benchmark::kMillisecond);

void compare_with_peer(const char* program) {
  start_up();
  Inputs& in = inputs();
  std::string ours = rows_text(parse(in.output));
  std::printf("\n%d routes; %zu bytes of rows\n", kRows, ours.size());

  // Warm: best of several in one process on each side.
  double ours_warm = bench::best_of([&] { parse(in.output); }, kWarmRuns);
  bench::ScratchFile peer_out("");
  auto warm = bench::run_peer(
      {kPython, kPeer, kTemplate, in.file.path(), peer_out.path(), std::to_string(kWarmRuns)});
  bool same = warm && bench::read_file(peer_out.path()) == ours;
  if (warm && !same) std::printf("textfsm: its rows differ from ours; no figure\n");
  bench::report("textfsm, 10,000-row table (warm)", same ? std::optional(warm->inside_s) : std::nullopt,
                ours_warm, kGoalRatio);

  // Cold: whole processes that read the output, parse it and write the rows; median of several.
  bench::ScratchFile ours_out("");
  std::vector<double> ours_cold, peer_cold;
  for (int k = 0; k < kColdRuns; ++k) {
    if (auto t = bench::run_quiet({program, "--cold", in.file.path(), ours_out.path()}))
      ours_cold.push_back(*t);
    if (auto run = bench::run_peer({kPython, kPeer, kTemplate, in.file.path(), peer_out.path()}))
      peer_cold.push_back(run->whole_s);
  }
  if (ours_cold.size() != kColdRuns || bench::read_file(ours_out.path()) != ours) {
    std::printf("ours cold: failed or wrote other rows\n");
    return;
  }
  bool peer_ok = peer_cold.size() == kColdRuns && bench::read_file(peer_out.path()) == ours;
  bench::report("textfsm, 10,000-row table (cold, whole process)",
                peer_ok ? std::optional(bench::median(peer_cold)) : std::nullopt, bench::median(ours_cold),
                kGoalRatio);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--cold") == 0) return cold_run(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  compare_with_peer(std::filesystem::read_symlink("/proc/self/exe").c_str());
  benchmark::Shutdown();
}
