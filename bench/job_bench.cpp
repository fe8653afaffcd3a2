// A job of 1,000 testcases of three trivial sections each, run through our job runner from start to
// report (run directory, task log, results tree, JSON report), against the same job as a pytest file
// of 1,000 tests of three steps each writing its JUnit XML report, in one run. Cold: each side as a
// whole process, median of a few. Warm: in-process, best of a few.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "peer.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/lonsa/runtime.hpp"
#include "tolvar/modules.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTestcases = 1000;
constexpr int kRuns = 5;
constexpr double kGoalRatio = 10.0;
constexpr const char* kPython = "/usr/bin/python3";

void init_many_script(dyn::Module& m) {
  tolvar::kadret::ScriptBuilder script(m);
  auto nothing = [](tolvar::kadret::Call&) {};
  for (int i = 0; i < kTestcases; ++i)
    script.testcase("tc_" + std::to_string(i))
        .setup("setup", {}, nothing)
        .test("test", {}, nothing)
        .cleanup("cleanup", {}, nothing);
}

void register_job() {
  tolvar::register_modules();
  dyn::register_module({"bench", true, nullptr});
  dyn::register_module({"bench.scripts", true, nullptr});
  dyn::register_module({"bench.scripts.many", false, init_many_script});
  dyn::register_module({"bench.jobs", true, nullptr});
  dyn::register_module({"bench.jobs.many", false, [](dyn::Module& m) {
                          m.set("main",
                                dyn::Value(dyn::Function::make("main", {{"runtime"}}, [](dyn::Args& a) {
                                  return dyn::call(dyn::import_attribute("tolvar.lonsa.job.run"),
                                                   {dyn::Value("bench.scripts.many")}, {{"runtime", a[0]}});
                                })));
                        }});
}

// Runs the job into `runinfo` as the runner does for `tolvar run job`, its console output thrown
// away; the runner's exit status.
int run_job(const std::string& runinfo) {
  std::vector<std::string> words{"bench.jobs.many", "--runinfo-dir", runinfo};
  tolvar::cli::argv() = {"tolvar", "run", "job"};
  tolvar::cli::argv().insert(tolvar::cli::argv().end(), words.begin(), words.end());
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  int status = tolvar::lonsa::runtime().main(words, dyn::None);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return status;
}

// The report of the one run made under `runinfo`, so a broken run cannot pass for a fast one.
bool report_written(const std::string& runinfo) {
  if (!fs::exists(runinfo)) return false;
  for (const auto& e : fs::directory_iterator(runinfo))
    if (fs::file_size(e.path() / "results.json") > 1000 && fs::exists(e.path() / "TaskLog.txt")) return true;
  return false;
}

std::string pytest_file(const std::string& dir) {
  std::string path = dir + "/test_many.py";
  std::ofstream out(path);
  out << "def step(n):\n    return n\n\n";
  for (int i = 0; i < kTestcases; ++i)
    out << "\ndef test_" << i
        << "():\n    assert step(1) == 1\n    assert step(2) == 2\n    assert step(3) == 3\n";
  return path;
}

std::vector<std::string> pytest_args(const std::string& file, const std::string& xml) {
  return {"-q", "-p", "no:cacheprovider", "--junitxml", xml, file};
}

template <class Run>
std::optional<double> median_of(Run run) {
  std::vector<double> times;
  for (int k = 0; k < kRuns; ++k) {
    std::optional<double> t = run();
    if (!t) return std::nullopt;
    times.push_back(*t);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::optional<double> pytest_cold(const std::string& file, const bench::ScratchDir& scratch) {
  return median_of([&]() -> std::optional<double> {
    std::string xml = scratch.path() + "/report.xml";
    fs::remove(xml);
    std::vector<std::string> argv{kPython, "-m", "pytest"};
    for (const auto& a : pytest_args(file, xml)) argv.push_back(a);
    std::optional<double> t = bench::run_quiet(argv);
    if (!t || !fs::exists(xml)) return std::nullopt;
    return t;
  });
}

std::optional<double> pytest_warm(const std::string& file, const bench::ScratchDir& scratch) {
  std::string args;
  for (const auto& a : pytest_args(file, scratch.path() + "/warm.xml")) args += "'" + a + "', ";
  std::optional<bench::PeerRun> run =
      bench::run_peer({kPython, "-c",
                       "import contextlib, io, os, sys, time\n"
                       "import pytest\n"
                       "sys.path.insert(0, os.path.dirname('" +
                           file +
                           "'))\n"
                           "best = None\n"
                           "for _ in range(" +
                           std::to_string(kRuns) +
                           "):\n"
                           "    with contextlib.redirect_stdout(io.StringIO()):\n"
                           "        t = time.perf_counter()\n"
                           "        code = pytest.main([" +
                           args +
                           "])\n"
                           "        t = time.perf_counter() - t\n"
                           "    assert code == 0\n"
                           "    best = t if best is None else min(best, t)\n"
                           "print(best)\n"});
  return run ? std::optional<double>(run->inside_s) : std::nullopt;
}

void BM_Job1000Testcases(benchmark::State& state) {
  bench::ScratchDir scratch;
  std::string file = pytest_file(scratch.path());
  std::string self = fs::read_symlink("/proc/self/exe").string();
  setenv("PYTEST_DISABLE_PLUGIN_AUTOLOAD", "1", 1);
  std::optional<double> ours_cold, ours_warm, peer_cold, peer_warm;
  for (auto _ : state) {
    ours_cold = median_of([&]() -> std::optional<double> {
      std::string runinfo = scratch.path() + "/cold";
      fs::remove_all(runinfo);
      std::optional<double> t = bench::run_quiet({self, "--run-job", runinfo});
      if (!t || !report_written(runinfo)) return std::nullopt;
      return t;
    });
    std::string runinfo = scratch.path() + "/warm";
    ours_warm = bench::best_of(
        [&] {
          fs::remove_all(runinfo);
          if (run_job(runinfo) != 0 || !report_written(runinfo)) std::abort();
        },
        kRuns);
    peer_cold = pytest_cold(file, scratch);
    peer_warm = pytest_warm(file, scratch);
    if (!ours_cold) {
      state.SkipWithError("our job failed or left its report unwritten");
      return;
    }
    state.SetIterationTime(*ours_cold);
  }
  state.counters["ours_cold_ms"] = *ours_cold * 1e3;
  state.counters["ours_warm_ms"] = *ours_warm * 1e3;
  if (peer_cold) state.counters["pytest_cold_ms"] = *peer_cold * 1e3;
  if (peer_warm) state.counters["pytest_warm_ms"] = *peer_warm * 1e3;
  bench::report("pytest, 1,000 tests of 3 steps, whole process (median of 5)", peer_cold, *ours_cold,
                kGoalRatio);
  bench::report("pytest, 1,000 tests of 3 steps, in-process (best of 5)", peer_warm, *ours_warm, kGoalRatio);
}
BENCHMARK(BM_Job1000Testcases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  register_job();
  // The cold runs: this program as the runner of the job, as a whole process.
  if (argc == 3 && std::string(argv[1]) == "--run-job") return run_job(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
