// The `zavik parse` command as a user runs it: one process that connects a device over SSH, runs
// 20 show commands, parses each output and writes one file per command; against a netmiko and
// TextFSM script doing the same work on the same test sshd, whose sessions run the simulator.
// Also the start-up of the command tool itself, `zavik --help`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "peer.hpp"
#include "peers/sshd.hpp"

namespace {

// The five commands of the run, each run this many times in turn.
const std::vector<std::string> kShows{"show version", "show interface brief", "show ip route",
                                      "show ip ospf neighbor", "show ip bgp summary"};
constexpr int kRounds = 4;
// The distribution's interpreter, which sees the packaged peer modules; another python3 earlier on
// PATH may not.
constexpr const char* kPython = "/usr/bin/python3";
// Runs of each side; the best counts.
constexpr int kRuns = 3;
constexpr double kGoalRatio = 3.0;
// Start-up: runs of `zavik --help` (and of the floor), and the goal for one.
constexpr int kStartups = 200;
constexpr double kGoalStartupMs = 10.0;

std::vector<std::string> commands() {
  std::vector<std::string> out;
  for (int round = 0; round < kRounds; ++round) out.insert(out.end(), kShows.begin(), kShows.end());
  return out;
}

// Both sides name a command's file as the command tool does: "r1_show-ip-route_parsed.txt".
bool parsed_files_written(const std::string& dir) {
  return std::all_of(kShows.begin(), kShows.end(), [&](std::string command) {
    std::replace(command.begin(), command.end(), ' ', '-');
    std::error_code ec;
    auto size =
        std::filesystem::file_size(std::filesystem::path(dir) / ("r1_" + command + "_parsed.txt"), ec);
    return !ec && size > 0;
  });
}

// The best whole-process time of `runs` runs of `argv`, each into an emptied `out`; nothing when a
// run fails or leaves a parsed file missing, so a broken run cannot pass for a fast one.
std::optional<double> best_parse_run(const std::vector<std::string>& argv, const bench::ScratchDir& out) {
  std::optional<double> best;
  for (int k = 0; k < kRuns; ++k) {
    out.clear();
    std::optional<double> run = bench::run_quiet(argv);
    if (!run || !parsed_files_written(out.path())) return std::nullopt;
    best = std::min(best.value_or(*run), *run);
  }
  return best;
}

std::vector<std::string> ours_argv(const std::string& testbed, const std::string& out_dir) {
  std::vector<std::string> argv{ZAVIK_PROGRAM, "parse"};
  for (const auto& command : commands()) argv.push_back(command);
  argv.insert(argv.end(), {"--testbed-file", testbed, "--devices", "r1", "--output", out_dir, "-q"});
  return argv;
}

// The floor under either side's connect: one ssh session without a terminal, up to the device's
// end of input, at its best of a few; nothing when one fails.
std::optional<double> best_ssh_session(const peers::Sshd& sshd) {
  std::vector<std::string> argv = sshd.ssh_command();
  std::replace(argv.begin(), argv.end(), std::string("-tt"), std::string("-T"));
  std::optional<double> best;
  for (int k = 0; k < kRuns; ++k) {
    std::optional<double> run = bench::run_quiet(argv);
    if (!run) return std::nullopt;
    best = std::min(best.value_or(*run), *run);
  }
  return best;
}

// The best of a few peer runs, each figure on its own; nothing when any run fails.
std::optional<bench::PeerRun> best_peer_run(const peers::Sshd& sshd, const bench::ScratchDir& out) {
  std::vector<std::string> argv{kPython,
                                PEER_DIR "/netmiko_textfsm_parse.py",
                                std::to_string(sshd.port()),
                                sshd.user(),
                                sshd.client_key(),
                                sshd.known_hosts(),
                                out.path()};
  for (const auto& command : commands()) argv.push_back(command);
  std::optional<bench::PeerRun> best;
  for (int k = 0; k < kRuns; ++k) {
    out.clear();
    auto run = bench::run_peer(argv);
    if (!run || !parsed_files_written(out.path())) return std::nullopt;
    if (!best) best = run;
    best->inside_s = std::min(best->inside_s, run->inside_s);
    best->whole_s = std::min(best->whole_s, run->whole_s);
  }
  return best;
}

void BM_Parse20Commands(benchmark::State& state) {
  if (std::string why = peers::Sshd::unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  peers::Sshd sshd({DEVSIM_PROGRAM, std::string(DEVSIM_PROFILES) + "/frr.yaml"});
  std::string testbed = sshd.write_testbed({"r1", "frr", "cli", "", ""});
  bench::ScratchDir out;
  std::vector<std::string> argv = ours_argv(testbed, out.path());
  std::optional<double> ours;
  for (auto _ : state) {
    ours = best_parse_run(argv, out);
    if (!ours) {
      state.SkipWithError("zavik parse failed or left a parsed file missing");
      return;
    }
    state.SetIterationTime(*ours);
  }
  std::optional<bench::PeerRun> peer = best_peer_run(sshd, out);
  std::optional<double> ssh = best_ssh_session(sshd);
  state.counters["ours_ms"] = *ours * 1e3;
  if (ssh) state.counters["ssh_session_ms"] = *ssh * 1e3;
  if (peer) {
    state.counters["peer_ms"] = peer->inside_s * 1e3;
    state.counters["peer_process_ms"] = peer->whole_s * 1e3;
    state.counters["ratio"] = peer->whole_s / *ours;
    state.counters["inside_ratio"] = peer->inside_s / *ours;
  }
  // Ours is a whole process (start-up, connect, commands, files), so the ratio is against the
  // peer's whole process too.
  bench::report("netmiko + textfsm, 20 commands parsed (whole process)",
                peer ? std::optional(peer->whole_s) : std::nullopt, *ours, kGoalRatio);
  if (peer)
    std::printf("peer inside the interpreter: %.3f ms; ratio x%.1f\n", peer->inside_s * 1e3,
                peer->inside_s / *ours);
  if (ssh) std::printf("floor, one bare ssh session to the simulator: %.3f ms\n", *ssh * 1e3);
}
BENCHMARK(BM_Parse20Commands)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The mean seconds of one of `runs` runs of `argv`; nothing when a run fails.
std::optional<double> mean_run(const std::vector<std::string>& argv, int runs) {
  double total = 0;
  for (int k = 0; k < runs; ++k) {
    std::optional<double> run = bench::run_quiet(argv);
    if (!run) return std::nullopt;
    total += *run;
  }
  return total / runs;
}

void BM_HelpStartup(benchmark::State& state) {
  std::optional<double> help, floor;
  for (auto _ : state) {
    help = mean_run({ZAVIK_PROGRAM, "--help"}, kStartups);
    if (!help) {
      state.SkipWithError("zavik --help failed");
      return;
    }
    state.SetIterationTime(*help);
  }
  // The floor: starting any program at all from this process.
  floor = mean_run({"/bin/true"}, kStartups);
  state.counters["help_ms"] = *help * 1e3;
  std::printf("zavik --help: %.3f ms per run; goal under %.1f ms\n", *help * 1e3, kGoalStartupMs);
  if (!floor) return;
  // Starting a process costs very different amounts from one machine to another; above the floor is
  // what the tool itself adds.
  state.counters["true_ms"] = *floor * 1e3;
  state.counters["help_over_true_ms"] = (*help - *floor) * 1e3;
  std::printf("/bin/true: %.3f ms per run; zavik --help above it: %.3f ms\n", *floor * 1e3,
              (*help - *floor) * 1e3);
}
BENCHMARK(BM_HelpStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
