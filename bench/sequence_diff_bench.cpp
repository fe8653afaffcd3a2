// The ordered-sequence diff predicate on two outputs of 100,000 lines that differ in one line of
// every hundred (changed, dropped or added), against python3's difflib on the same files in one
// run: the grouped opcodes alone, and the predicate's whole explanation (both lists and the hunks),
// each warm (in-process, best of several) and cold (a whole process, median of several). Both
// sides' outputs are compared byte for byte before any figure is reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/sequence_matcher.hpp"
#include "peer.hpp"
#include "zavik/truthkit/sequence.hpp"

namespace {

using dyn::Value;

constexpr int kLines = 100000;
constexpr int kColdRuns = 5;
constexpr int kWarmRuns = 5;
constexpr double kGoalRatio = 20.0;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPeer = PEER_DIR "/difflib_sequence_diff.py";

// One line of a routing table; every hundredth line is a separator, as in a configuration.
std::string route(int i, int seconds_offset = 0) {
  if (i % 100 == 99) return "!";
  char line[128];
  int s = i + seconds_offset;
  std::snprintf(line, sizeof line, "B>* 10.%d.%d.0/24 [20/0] via 192.0.2.%d, eth%d, weight 1, %02d:%02d:%02d",
                i / 256, i % 256, i % 250 + 1, i % 8, s / 3600 % 24, s / 60 % 60, s % 60);
  return line;
}

// The older output, and the newer one in which one line of each block of a hundred has changed,
// gone, or gained a line after it, in turn.
std::string output(bool newer) {
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    int block = i / 100, place = block * 37 % 97;
    bool touched = newer && i % 100 == place;
    if (touched && block % 3 == 1) continue;
    text += route(i, touched && block % 3 == 0 ? 1 : 0) + "\n";
    if (touched && block % 3 == 2)
      text += "K>* 203.0.113." + std::to_string(block % 250) + "/32 is directly connected, lo\n";
  }
  return text;
}

// The lines of a file (without their line breaks) as a list of texts, as a script reading it
// whole and splitting it would have them.
Value lines_of(const std::string& path) {
  std::string text = bench::read_file(path);
  auto list = dyn::List::make();
  list->items.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    list->append(Value(rest.substr(0, end)));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return Value(list);
}

std::string dump_of(const Value& actual, const Value& expected) {
  auto p = zavik::truthkit::IsSequenceEqualDiffPredicate::make(actual, expected);
  p->truth();
  return p->dump();
}

std::vector<std::vector<dyn::Opcode>> grouped(const Value& actual, const Value& expected) {
  return dyn::SequenceMatcher::of_values(actual.as<dyn::List>()->items, expected.as<dyn::List>()->items)
      .grouped_opcodes(1);
}

std::string grouped_text(const std::vector<std::vector<dyn::Opcode>>& groups) {
  std::string out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g) out += "--\n";
    for (const dyn::Opcode& op : groups[g])
      out += std::string(dyn::tag_name(op.tag)) + " " + std::to_string(op.i1) + " " + std::to_string(op.i2) +
             " " + std::to_string(op.j1) + " " + std::to_string(op.j2) + "\n";
  }
  return out;
}

// The cold run of our side: this program started again with "--cold ACTUAL EXPECTED OUT" reads the
// two files, explains their diff and writes the explanation.
int cold_run(const char* actual, const char* expected, const char* out) {
  std::ofstream(out, std::ios::binary) << dump_of(lines_of(actual), lines_of(expected));
  return 0;
}

struct Inputs {
  bench::ScratchFile actual{output(false)}, expected{output(true)};
  Value actual_lines = lines_of(actual.path()), expected_lines = lines_of(expected.path());
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

void BM_GroupedOpcodes(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) benchmark::DoNotOptimize(grouped(in.actual_lines, in.expected_lines));
  state.counters["groups"] = static_cast<double>(grouped(in.actual_lines, in.expected_lines).size());
}
BENCHMARK(BM_GroupedOpcodes)->Unit(benchmark::kMillisecond);

void BM_PredicateDump(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) benchmark::DoNotOptimize(dump_of(in.actual_lines, in.expected_lines));
}
BENCHMARK(BM_PredicateDump)->Unit(benchmark::kMillisecond);

// Runs the peer in `mode` and checks that it wrote `ours`; its in-process time, or nothing.
std::optional<double> peer_warm(const char* mode, const std::string& ours) {
  Inputs& in = inputs();
  bench::ScratchFile out("");
  auto run = bench::run_peer(
      {kPython, kPeer, mode, in.actual.path(), in.expected.path(), out.path(), std::to_string(kWarmRuns)});
  if (!run) return std::nullopt;
  if (bench::read_file(out.path()) != ours) {
    std::printf("difflib %s: its output differs from ours; no figure\n", mode);
    return std::nullopt;
  }
  return run->inside_s;
}

void compare_with_peer(const char* program) {
  Inputs& in = inputs();
  std::printf("\n%d lines against %d lines\n", static_cast<int>(dyn::len(in.actual_lines)),
              static_cast<int>(dyn::len(in.expected_lines)));

  // Warm: best of several in one process on each side.
  std::string ours_grouped = grouped_text(grouped(in.actual_lines, in.expected_lines));
  double grouped_s = bench::best_of([&] { grouped(in.actual_lines, in.expected_lines); }, kWarmRuns);
  bench::report("difflib grouped opcodes (warm)", peer_warm("grouped", ours_grouped), grouped_s, kGoalRatio);
  std::string ours_dump = dump_of(in.actual_lines, in.expected_lines);
  double dump_s = bench::best_of([&] { dump_of(in.actual_lines, in.expected_lines); }, kWarmRuns);
  bench::report("difflib whole explanation (warm)", peer_warm("dump", ours_dump), dump_s, kGoalRatio);

  // Cold: whole processes that read the files, explain the diff and write it; median of several.
  bench::ScratchFile ours_out(""), peer_out("");
  std::vector<double> ours_cold, peer_cold;
  for (int k = 0; k < kColdRuns; ++k) {
    if (auto t = bench::run_quiet({program, "--cold", in.actual.path(), in.expected.path(), ours_out.path()}))
      ours_cold.push_back(*t);
    if (auto run =
            bench::run_peer({kPython, kPeer, "dump", in.actual.path(), in.expected.path(), peer_out.path()}))
      peer_cold.push_back(run->whole_s);
  }
  if (ours_cold.size() != kColdRuns || bench::read_file(ours_out.path()) != ours_dump) {
    std::printf("ours cold: failed or wrote another explanation\n");
    return;
  }
  bool peer_ok = peer_cold.size() == kColdRuns && bench::read_file(peer_out.path()) == ours_dump;
  bench::report("difflib whole explanation (cold, whole process)",
                peer_ok ? std::optional(bench::median(peer_cold)) : std::nullopt, bench::median(ours_cold),
                kGoalRatio);
  std::printf("explanation: %zu bytes, %zu hunks\n", ours_dump.size(),
              grouped(in.actual_lines, in.expected_lines).size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--cold") == 0) return cold_run(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  compare_with_peer(std::filesystem::read_symlink("/proc/self/exe").c_str());
  benchmark::Shutdown();
}
