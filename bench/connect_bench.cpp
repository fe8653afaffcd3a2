// A whole session over SSH, as a user's script runs one: connect, the same show command 100
// times, disconnect; ours and a peer's, against one test sshd whose sessions run the simulator.
// And the harness's connect step on devices whose login is slow, in parallel mode against serial
// mode.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "dyn/yaml.hpp"
#include "peer.hpp"
#include "peers/sshd.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/script.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/loader.hpp"
#include "trasko/modules.hpp"
#include "trasko/session.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using Clock = std::chrono::steady_clock;

constexpr int kCommands = 100;
constexpr const char* kCommand = "show version";
// A line of the simulator's "show version" reply: an output without it is a broken session.
constexpr const char* kExpected = "FRRouting 8.4.4";
// The distribution's interpreter, which sees the packaged peer module; another python3 earlier on
// PATH may not.
constexpr const char* kPython = "/usr/bin/python3";
// Runs of the ssh floor; the best counts.
constexpr int kRuns = 3;
constexpr double kGoalRatio = 3.0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peer's command line; with `repeat`, its best of that many runs in one process.
std::vector<std::string> peer_argv(const peers::Sshd& sshd, std::optional<int> repeat = std::nullopt) {
  std::vector<std::string> argv{
      kPython,           NETMIKO_PEER,       std::to_string(sshd.port()), sshd.user(),
      sshd.client_key(), sshd.known_hosts(), std::to_string(kCommands),   kCommand,
      kExpected};
  if (repeat) argv.push_back(std::to_string(*repeat));
  return argv;
}

// Ours, one run: the testbed's device connects over ssh, runs the command, disconnects.
struct OursRun {
  double connect_s = 0;  // up to a ready session
  double whole_s = 0;    // to the end of the disconnect
  bool ok = true;        // every output was the device's
};

OursRun connect_and_show(const Value& device) {
  OursRun run;
  auto start = Clock::now();
  dyn::call_method(device, "connect", {}, {{"log_stdout", Value(false)}});
  run.connect_s = seconds_since(start);
  Value execute = dyn::getattr(device, "execute");
  for (int k = 0; k < kCommands; ++k)
    run.ok = dyn::str(dyn::call(execute, {Value(kCommand)})).find(kExpected) != std::string::npos && run.ok;
  dyn::call_method(device, "disconnect");
  run.whole_s = seconds_since(start);
  return run;
}

// The floor under any connect: the ssh client on a pseudo-terminal, up to the device's first
// prompt, then closed. Nothing when the prompt does not come.
std::optional<double> ssh_to_prompt(const peers::Sshd& sshd) {
  auto prompt = dyn::re::compile(R"(r1# $)");
  auto start = Clock::now();
  trasko::Session session(sshd.ssh_command(), {});
  bool ok = session.expect({prompt}, std::chrono::seconds(30)).kind == trasko::Expected::Kind::Matched;
  session.close();
  if (!ok) return std::nullopt;
  return seconds_since(start);
}

void BM_ConnectAnd100Shows(benchmark::State& state) {
  if (std::string why = peers::Sshd::unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  tolvar::register_modules();
  trasko::register_modules();
  peers::Sshd sshd({DEVSIM_PROGRAM, std::string(DEVSIM_PROFILES) + "/frr.yaml"});
  std::string testbed = sshd.write_testbed({"r1", "frr", "cli", "", ""});
  OursRun best{1e9, 1e9, true};
  for (auto _ : state) {
    // A fresh device each time: loading the file is not part of a connection.
    Value device = dyn::getitem(dyn::getattr(tolvar::topology::load(Value(testbed)), "devices"), Value("r1"));
    OursRun run = connect_and_show(device);
    if (!run.ok) {
      state.SkipWithError("an output was not the device's");
      return;
    }
    state.SetIterationTime(run.whole_s);
    best.connect_s = std::min(best.connect_s, run.connect_s);
    best.whole_s = std::min(best.whole_s, run.whole_s);
  }
  double ours_best = best.whole_s;
  std::optional<double> floor;
  for (int k = 0; k < kRuns; ++k)
    if (auto t = ssh_to_prompt(sshd)) floor = std::min(floor.value_or(1e9), *t);
  if (floor) state.counters["ssh_prompt_ms"] = *floor * 1e3;
  std::optional<bench::PeerRun> peer = bench::run_peer(peer_argv(sshd, bench::kWarmRuns));
  bench::Figures peer_figures{bench::cold_median(peer_argv(sshd)),
                              peer ? std::optional(peer->inside_s) : std::nullopt};
  bench::Figures ours_figures{bench::cold_median_of_self({testbed}), ours_best};
  state.counters["ours_ms"] = ours_best * 1e3;
  state.counters["ours_connect_ms"] = best.connect_s * 1e3;
  if (peer) {
    state.counters["netmiko_ms"] = peer->inside_s * 1e3;
    state.counters["ratio"] = peer->inside_s / ours_best;
  }
  bench::report_fair("netmiko connect + 100 x show version", peer_figures, ours_figures, kGoalRatio);
}
BENCHMARK(BM_ConnectAnd100Shows)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::kWarmRuns);

// --- The connect step, parallel against serial --------------------------------------------------

constexpr int kSlowDevices = 3;
// Parallel mode should take one login where serial mode takes three.
constexpr double kGoalStepRatio = 2.5;

// Devices D1..Dn, each its own simulator whose login takes two seconds.
std::string write_slow_testbed(const std::string& dir) {
  std::string path = dir + "/testbed.yaml";
  std::ofstream out(path);
  out << "testbed:\n  name: slow\n  credentials: {default: {username: admin, password: lab}}\ndevices:\n";
  for (int i = 1; i <= kSlowDevices; ++i)
    out << "  D" << i << ":\n    os: classic\n    type: router\n    connections:\n      cli: {command: ["
        << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/slow_login.yaml, --hostname, D" << i << "]}\n";
  return path;
}

// One run of the step on a freshly loaded testbed, up to every device connected; the devices are
// disconnected afterwards, outside the time.
double connect_step_seconds(const std::string& testbed_path, bool parallel) {
  Value testbed = zavik::conf::Zavik::init(Value(testbed_path));
  Value script(tolvar::kadret::TestScript::make("zavik.harness.script"));
  std::string devices;
  for (int i = 1; i <= kSlowDevices; ++i) devices += (i > 1 ? ", D" : "D") + std::to_string(i) + ": {}";
  dyn::setattr(script, "mapping_data", dyn::yaml::safe_load("devices: {" + devices + "}"));
  dyn::setattr(script, "url", Value("https://docs.example"));
  Value setup = dyn::call(tolvar::kadret::CommonSetup::class_object()->self(), {}, {{"parent", script}});
  Value step = dyn::getattr(Value(dyn::import_module("zavik.harness.setupsteps")), "connect");
  auto start = Clock::now();
  dyn::call(step, {setup}, {{"testbed", testbed}, {"steps", Value()}, {"parallel", Value(parallel)}});
  double took = seconds_since(start);
  for (const Value& name : dyn::iterate(dyn::getattr(testbed, "devices")))
    dyn::call_method(dyn::getitem(dyn::getattr(testbed, "devices"), name), "disconnect");
  return took;
}

// The two modes alternate, so that a busy machine weighs on both alike; the best run of each counts.
void BM_ConnectStepSlowLogins(benchmark::State& state) {
  zavik::register_modules();
  dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
  dyn::logging::root().setLevel(dyn::logging::WARNING);
  bench::ScratchDir scratch;
  std::string testbed = write_slow_testbed(scratch.path());
  double parallel_best = 1e9, serial_best = 1e9;
  for (auto _ : state) {
    double parallel = connect_step_seconds(testbed, true);
    serial_best = std::min(serial_best, connect_step_seconds(testbed, false));
    parallel_best = std::min(parallel_best, parallel);
    state.SetIterationTime(parallel);
  }
  state.counters["parallel_ms"] = parallel_best * 1e3;
  state.counters["serial_ms"] = serial_best * 1e3;
  state.counters["ratio"] = serial_best / parallel_best;
  bench::report("connect step in serial mode (3 devices, 2 s logins) vs parallel mode", serial_best,
                parallel_best, kGoalStepRatio);
}
BENCHMARK(BM_ConnectStepSlowLogins)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::kWarmRuns);

// Our side of the cold figure: a process that loads the testbed, connects, runs the commands and
// disconnects.
int connect_once(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  tolvar::register_modules();
  trasko::register_modules();
  Value device = dyn::getitem(dyn::getattr(tolvar::topology::load(Value(args[0])), "devices"), Value("r1"));
  return connect_and_show(device).ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::main(argc, argv, connect_once);
}
