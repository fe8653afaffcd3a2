// The `zavik learn` command as a user runs it: three features learned on simulated devices, on one
// device and on twenty. Each feature is learned on all devices at once, one worker process per
// device, so twenty devices should take little longer than one. While the command runs, its
// workers are watched through /proc for their peak memory.
//
// And the learning engine against the parser it learns from: the routing feature learned from a
// route table of 1,000 to 64,000 routes, against parsing the same table, each side in a process of
// its own (the same program, modules and table): the time of the work alone, and the process's peak
// memory. Learning parses the table, then builds the feature from the parsed output; the goal is
// that it costs at most three parses at 16,000 routes, in time and in memory, and that its time
// grows linearly with the routes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "offline_router.hpp"
#include "peer.hpp"
#include "route_table.hpp"
#include "zavik/ops/utils.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kFeatures{"interface", "ospf", "routing"};
constexpr int kManyDevices = 20;
constexpr int kRuns = 3;
constexpr double kGoalRatio = 2.5;
constexpr double kGoalWorkerMiB = 30;

// A testbed of `n` routers d1..dn, each served by its own simulator.
std::string write_testbed(const std::string& dir, int n) {
  std::string path = dir + "/testbed-" + std::to_string(n) + ".yaml";
  std::ofstream out(path);
  out << "devices:\n";
  for (int i = 1; i <= n; ++i)
    out << "  d" << i << ":\n    os: frr\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM << ", "
        << DEVSIM_PROFILES << "/frr.yaml, --hostname, d" << i << "]}\n";
  return path;
}

// The peak of the workers seen, in KiB: resident (shared pages with the command included) and
// private to the worker.
struct WorkerMemory {
  long peak_rss_kib = 0;
  long peak_private_kib = 0;
  int workers_seen = 0;
};

// The sum of the fields of a /proc file whose names begin with `name` ("VmHWM:", "Private_"),
// each "Name:   123 kB".
long field_kib(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    std::size_t colon = line.find(':');
    if (line.rfind(name, 0) == 0 && colon != std::string::npos) total += std::atol(line.c_str() + colon + 1);
  }
  return total;
}

// The processes whose parent is `parent` and that run the same program as it: its forked workers.
std::vector<pid_t> workers_of(pid_t parent, const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    // Read line-wise: a worker that ends meanwhile makes the read fail, which a line read reports
    // as an empty text rather than by throwing.
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || fs::read_symlink(entry.path() / "exe", ec) != program) continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Runs `argv` with its output thrown away, watching its workers; the seconds it took, or nothing
// when it did not exit 0.
std::optional<double> run_watched(const std::vector<std::string>& argv, WorkerMemory& memory) {
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  fs::path program = fs::canonical(argv[0]);
  std::vector<pid_t> counted;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    for (pid_t worker : workers_of(pid, program)) {
      std::string proc = "/proc/" + std::to_string(worker);
      memory.peak_rss_kib = std::max(memory.peak_rss_kib, field_kib(proc + "/status", "VmHWM:"));
      memory.peak_private_kib =
          std::max(memory.peak_private_kib, field_kib(proc + "/smaps_rollup", "Private_"));
      if (std::find(counted.begin(), counted.end(), worker) == counted.end()) counted.push_back(worker);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  memory.workers_seen += static_cast<int>(counted.size());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return seconds;
}

// Every device has a feature file for every feature, so a broken run cannot pass for a fast one.
bool features_written(const std::string& dir, int devices) {
  for (int i = 1; i <= devices; ++i)
    for (const auto& feature : kFeatures)
      if (!fs::exists(dir + "/" + feature + "_frr_d" + std::to_string(i) + "_ops.txt")) return false;
  return true;
}

// The best of a few runs of the command on `devices` devices; nothing when one fails.
std::optional<double> best_learn_run(int devices, const bench::ScratchDir& scratch, WorkerMemory& memory) {
  std::string testbed = write_testbed(scratch.path(), devices);
  std::string out = scratch.path() + "/out";
  std::vector<std::string> argv{ZAVIK_PROGRAM, "learn"};
  argv.insert(argv.end(), kFeatures.begin(), kFeatures.end());
  argv.insert(argv.end(), {"--testbed-file", testbed, "--output", out, "-q"});
  std::optional<double> best;
  for (int k = 0; k < kRuns; ++k) {
    fs::remove_all(out);
    std::optional<double> run = run_watched(argv, memory);
    if (!run || !features_written(out, devices)) return std::nullopt;
    best = std::min(best.value_or(*run), *run);
  }
  return best;
}

void BM_LearnThreeFeatures(benchmark::State& state) {
  bench::ScratchDir scratch;
  WorkerMemory memory;
  std::optional<double> one, many;
  for (auto _ : state) {
    one = best_learn_run(1, scratch, memory);
    many = best_learn_run(kManyDevices, scratch, memory);
    if (!one || !many) {
      state.SkipWithError("zavik learn failed or left a feature file missing");
      return;
    }
    state.SetIterationTime(*many);
  }
  state.counters["one_device_ms"] = *one * 1e3;
  state.counters["many_devices_ms"] = *many * 1e3;
  state.counters["ratio"] = *many / *one;
  state.counters["worker_peak_rss_mib"] = memory.peak_rss_kib / 1024.0;
  state.counters["worker_peak_private_mib"] = memory.peak_private_kib / 1024.0;
  std::printf(
      "zavik learn, 3 features: 1 device %.1f ms; %d devices %.1f ms; ratio x%.2f (goal at most x%.1f)\n",
      *one * 1e3, kManyDevices, *many * 1e3, *many / *one, kGoalRatio);
  std::printf("worker peak resident %.1f MiB, of it private %.1f MiB, over %d workers (goal under %.0f MB)\n",
              memory.peak_rss_kib / 1024.0, memory.peak_private_kib / 1024.0, memory.workers_seen,
              kGoalWorkerMiB);
}
BENCHMARK(BM_LearnThreeFeatures)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// --- The routing feature learned, against the same table parsed ---------------------------------

using dyn::Value;

const std::vector<int> kCurveRoutes{1000, 4000, 16000, 64000};
constexpr int kGoalRoutes = 16000;
constexpr double kGoalOverParse = 3.0;

// The routes of the default vrf's ipv4 family in a parsed or learned structure.
std::size_t routes_in(const Value& structure) {
  Value at = structure;
  for (const char* key : {"vrf", "default", "address_family", "ipv4", "routes"}) at = dyn::getitem(at, key);
  return dyn::len(at);
}

// One side in a process of its own: `learn|parse TABLE ROUTES RUNS`. Prints the best time of
// RUNS, in seconds, on its last line; fails when a run does not give every route.
int cold(const std::vector<std::string>& args) {
  const std::string& side = args.at(0);
  Value text(bench::read_file(args.at(1)));
  const auto routes = static_cast<std::size_t>(std::stoul(args.at(2)));
  const int runs = std::stoi(args.at(3));
  Value router = bench::offline_router();
  bool complete = true;
  std::function<void()> work;
  if (side == "parse") {
    Value parser_class =
        dyn::getattr(Value(dyn::import_module("zavik.libs.parser.frr.show_routing")), "ShowIpRoute");
    work = [&, parser_class] {
      Value parsed = dyn::call_method(dyn::call(parser_class, {Value()}), "parse", {}, {{"output", text}});
      complete = complete && routes_in(parsed) == routes;
    };
  } else {
    Value feature_class = zavik::ops::get_ops(Value("routing"), router);
    work = [&, feature_class] {
      Value feature = dyn::call(feature_class, {router});
      dyn::call_method(feature, "learn", {}, {{"output", text}});
      complete = complete && routes_in(dyn::getattr(feature, "info")) == routes;
    };
  }
  double best = bench::best_of(work, runs);
  if (!complete) return 1;
  std::printf("%.6f\n", best);
  return 0;
}

void BM_LearnRoutingAgainstParse(benchmark::State& state) {
  bench::ScratchDir scratch;
  struct Point {
    int routes;
    bench::PeerRun learn, parse;
  };
  std::vector<Point> curve;
  for (auto _ : state) {
    curve.clear();
    for (int routes : kCurveRoutes) {
      const std::string table = scratch.path() + "/routes-" + std::to_string(routes) + ".txt";
      {
        // Written, then dropped: the processes forked for the sides start small.
        auto [text, lines] = bench::route_table(std::string(FRR_OUTPUTS) + "/frr_show_ip_route.txt", routes);
        std::ofstream(table, std::ios::binary) << text;
      }
      // The best of three on both sides: the first run of a process also compiles the parser's
      // patterns, and a loaded machine moves a single run.
      auto side = [&](const char* name) {
        return bench::run_peer(bench::self_argv({name, table, std::to_string(routes), "3"}));
      };
      auto learn = side("learn");
      auto parse = side("parse");
      if (!learn || !parse) {
        state.SkipWithError(("learning or parsing " + std::to_string(routes) + " routes failed").c_str());
        return;
      }
      curve.push_back({routes, *learn, *parse});
    }
  }
  for (const Point& p : curve) {
    double time_ratio = p.learn.inside_s / p.parse.inside_s;
    double memory_ratio = static_cast<double>(p.learn.peak_kib) / static_cast<double>(p.parse.peak_kib);
    std::printf(
        "routing learned, %d routes: learn %.1f ms, %.1f MiB; parse %.1f ms, %.1f MiB; learn over parse "
        "ratio x%.2f time, x%.2f memory",
        p.routes, p.learn.inside_s * 1e3, p.learn.peak_kib / 1024.0, p.parse.inside_s * 1e3,
        p.parse.peak_kib / 1024.0, time_ratio, memory_ratio);
    if (p.routes == kGoalRoutes) {
      std::printf(" (goal at most x%.0f each)", kGoalOverParse);
      state.counters["time_over_parse"] = time_ratio;
      state.counters["memory_over_parse"] = memory_ratio;
    }
    std::printf("\n");
  }
  // Linear growth keeps the time per route flat along the curve.
  std::string per_route;
  for (const Point& p : curve)
    per_route += " " + std::to_string(p.learn.inside_s / p.routes * 1e6).substr(0, 5);
  double growth = (curve.back().learn.inside_s / curve.back().routes) /
                  (curve.front().learn.inside_s / curve.front().routes);
  std::printf(
      "routing learned, microseconds per route at 1k/4k/16k/64k routes:%s; 64k over 1k ratio x%.2f (goal: "
      "about x1, linear)\n",
      per_route.c_str(), growth);
  state.counters["per_route_growth"] = growth;
}
BENCHMARK(BM_LearnRoutingAgainstParse)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench::main(argc, argv, cold);
}
