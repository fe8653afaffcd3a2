// The `zavik learn` command as a user runs it: three features learned on simulated devices, on one
// device and on twenty. Each feature is learned on all devices at once, one worker process per
// device, so twenty devices should take little longer than one. While the command runs, its
// workers are watched through /proc for their peak memory.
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

#include "peer.hpp"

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

}  // namespace

BENCHMARK_MAIN();
