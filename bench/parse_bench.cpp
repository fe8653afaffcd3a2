// A route table of 100,000 routes, ours and TextFSM's, side by side (see peer.hpp: cold runs
// alternating, medians, peak memory of both sides):
// - the parse alone: a process that reads the table from a file and parses it into its
//   schema-checked dict, against a TextFSM template of the same table (cold), and the parse inside
//   a running process (warm);
// - the command as a user runs it: `zavik parse "show ip route" --output DIR` on a simulated device
//   that prints the table, against a script that does the same with TextFSM (the same device
//   spawned on a pseudo-terminal, the same command, the same JSON file written). Both sides'
//   files are compared byte for byte, so neither can pass with less work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "peer.hpp"
#include "route_table.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;

constexpr int kRoutes = 100000;
constexpr double kParseGoalRatio = 30.0;
constexpr double kCommandGoalRatio = 4.0;
constexpr double kCommandGoalMemory = 0.7;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTemplate = PEER_DIR "/frr_routes.textfsm";
constexpr const char* kParsedFile = "r1_show-ip-route_parsed.txt";

// A parser object of the route table's parser, on no device: the output is given to it.
Value route_parser() {
  zavik::register_modules();
  Value cls = dyn::getattr(Value(dyn::import_module("zavik.libs.parser.frr.show_routing")), "ShowIpRoute");
  return dyn::call(cls, {Value()});
}

Value parse(const Value& parser, const Value& text) {
  return dyn::call_method(parser, "parse", {}, {{"output", text}});
}

// The table written to `path`; the number of its route lines. The text is not kept, so that the
// processes forked for the cold runs start small.
int write_route_table(const std::string& path) {
  auto [text, lines] = bench::route_table(std::string(FRR_OUTPUTS) + "/frr_show_ip_route.txt", kRoutes);
  std::ofstream(path, std::ios::binary) << text;
  return lines;
}

void BM_ParseRouteTable(benchmark::State& state) {
  bench::ScratchDir dir;
  const std::string table = dir.path() + "/routes.txt";
  const int lines = write_route_table(table);
  const std::vector<std::string> peer_argv{kPython, PEER_DIR "/textfsm_routes.py", kTemplate, table,
                                           std::to_string(lines)};
  bench::Side peer, ours;
  for (auto _ : state) bench::cold_side_by_side(peer_argv, bench::self_argv({table}), peer, ours);

  std::vector<std::string> peer_warm_argv = peer_argv;
  peer_warm_argv.push_back(std::to_string(bench::kSideBySideRuns));
  if (auto run = bench::run_peer(peer_warm_argv)) peer.warm_s = run->inside_s;
  // Each parse by a parser made for it, up to the result in hand, as the peer's time runs from
  // making its state machine to its rows; the result is freed after the clock has stopped.
  Value output(bench::read_file(table));
  std::vector<double> times;
  for (int k = 0; k < bench::kSideBySideRuns; ++k) {
    auto start = std::chrono::steady_clock::now();
    Value parser = route_parser();
    Value result = parse(parser, output);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!dyn::truthy(result)) state.SkipWithError("the table parsed to nothing");
  }
  ours.warm_s = bench::median(times);
  if (ours.cold_s) state.counters["ours_cold_ms"] = *ours.cold_s * 1e3;
  state.counters["ours_warm_ms"] = *ours.warm_s * 1e3;
  bench::report_side_by_side("textfsm, 100,000 routes parsed", peer, ours, 0, kParseGoalRatio, 0);
}
BENCHMARK(BM_ParseRouteTable)->Unit(benchmark::kMillisecond)->Iterations(1);

// A simulated device whose "show ip route" prints the table at `table` (a file in `dir`), and a
// testbed that reaches it by spawning the simulator; the testbed's path.
std::string write_device(const std::string& dir, const std::string& table) {
  std::ofstream(dir + "/device.yaml") << "hostname: r1\n"
                                         "prompts: {enable: \"{hostname}# \"}\n"
                                         "commands:\n"
                                         "  any: {\"terminal length [0-9]+\": \"\"}\n"
                                         "  enable: {\"show ip route\": {file: "
                                      << std::filesystem::path(table).filename().string() << "}}\n";
  std::string testbed = dir + "/testbed.yaml";
  std::ofstream(testbed) << "devices:\n  r1:\n    os: frr\n    connections:\n      cli: {command: ["
                         << DEVSIM_PROGRAM << ", " << dir << "/device.yaml]}\n";
  return testbed;
}

bool same_bytes(const std::string& a, const std::string& b) {
  return bench::read_file(a) == bench::read_file(b);
}

void BM_ParseCommand(benchmark::State& state) {
  bench::ScratchDir dir;
  const std::string table = dir.path() + "/routes.txt";
  const int lines = write_route_table(table);
  const std::string testbed = write_device(dir.path(), table);
  const std::string ours_out = dir.path() + "/ours", peer_out = dir.path() + "/peer";
  std::filesystem::create_directories(peer_out);
  const std::vector<std::string> ours_argv{ZAVIK_PROGRAM, "parse", "show ip route", "--testbed-file", testbed,
                                           "--devices",   "r1",    "--output",      ours_out,         "-q"};
  const std::vector<std::string> peer_argv{kPython,
                                           PEER_DIR "/textfsm_route_session.py",
                                           kTemplate,
                                           peer_out + "/" + kParsedFile,
                                           std::to_string(lines),
                                           DEVSIM_PROGRAM,
                                           dir.path() + "/device.yaml"};
  // Each run writes its file anew, and after each pair of runs the two files must be the same.
  bool same = true;
  int compared = 0;
  auto check = [&](bool is_ours) {
    const std::string ours_file = ours_out + "/" + kParsedFile, peer_file = peer_out + "/" + kParsedFile;
    std::error_code ec;
    if (!is_ours) return std::filesystem::exists(peer_file, ec);
    bool written = std::filesystem::exists(ours_file, ec);
    if (written && std::filesystem::exists(peer_file, ec)) {
      same = same && same_bytes(ours_file, peer_file);
      ++compared;
    }
    std::filesystem::remove_all(ours_out, ec);
    std::filesystem::remove(peer_file, ec);
    return written;
  };
  bench::Side peer, ours;
  for (auto _ : state) bench::cold_side_by_side(peer_argv, ours_argv, peer, ours, check);
  if (!same || compared == 0) state.SkipWithError("the two sides' files differ or were never compared");
  if (ours.cold_s) state.counters["ours_cold_ms"] = *ours.cold_s * 1e3;
  if (ours.peak_kib) state.counters["ours_peak_MiB"] = static_cast<double>(*ours.peak_kib) / 1024;
  bench::report_side_by_side("zavik parse vs textfsm script, 100,000 routes from a device, JSON file written",
                             peer, ours, kCommandGoalRatio, 0, kCommandGoalMemory);
  std::printf("files written by the two sides: %s (%d pairs compared)\n",
              same ? "the same bytes" : "DIFFERENT", compared);
}
BENCHMARK(BM_ParseCommand)->Unit(benchmark::kMillisecond)->Iterations(1);

// Our side of the parse's cold figure: a process that reads the table, parses it once and ends.
int parse_once(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  return dyn::truthy(parse(route_parser(), Value(bench::read_file(args[0])))) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::main(argc, argv, parse_once);
}
