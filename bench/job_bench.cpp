// A job of 10,000 testcases of three trivial sections each, run through our job runner from start to
// report (run directory, task log, results tree, JSON report), against the same job as a pytest file
// of 10,000 tests of three steps each writing its JUnit XML report. pytest runs at its fastest
// settings that still check the tests: plain asserts (no rewriting), no cache plug-in, no plug-in
// autoloading, and Python's normal environment (compiled bytecode cached and reused).
// Cold: each side as a whole process, as a user runs it, the two sides alternating (median of 5,
// after one untimed run of each that fills the bytecode and page caches), with the peak resident
// size of each run. Warm: in-process, median of 5.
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

constexpr int kTestcases = 10000;
constexpr double kGoalRatio = 10.0;
constexpr double kMemoryGoal = 1.0;  // ours over pytest's, at most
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

std::vector<std::string> pytest_argv(const std::string& file, const std::string& xml) {
  return {kPython, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--assert=plain", "--junitxml", xml, file};
}

// pytest in-process: the median of the runs, with the test file's module forgotten between runs so
// that each collects it again.
std::optional<double> pytest_warm(const std::string& file, const std::string& xml) {
  std::string args;
  std::vector<std::string> argv = pytest_argv(file, xml);
  for (std::size_t i = 3; i < argv.size(); ++i) args += "'" + argv[i] + "', ";
  std::optional<bench::PeerRun> run =
      bench::run_peer({kPython, "-c",
                       "import contextlib, io, os, sys, time\n"
                       "import pytest\n"
                       "times = []\n"
                       "for _ in range(" +
                           std::to_string(bench::kSideBySideRuns) +
                           "):\n"
                           "    sys.modules.pop('test_many', None)\n"
                           "    with contextlib.redirect_stdout(io.StringIO()):\n"
                           "        t = time.perf_counter()\n"
                           "        code = pytest.main([" +
                           args +
                           "])\n"
                           "        t = time.perf_counter() - t\n"
                           "    assert code == 0\n"
                           "    times.append(t)\n"
                           "print(sorted(times)[len(times) // 2])\n"});
  return run ? std::optional<double>(run->inside_s) : std::nullopt;
}

std::optional<double> ours_warm(const std::string& runinfo) {
  std::vector<double> times;
  for (int k = 0; k < bench::kSideBySideRuns; ++k) {
    fs::remove_all(runinfo);
    auto t = std::chrono::steady_clock::now();
    int status = run_job(runinfo);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    if (status != 0 || !report_written(runinfo)) return std::nullopt;
  }
  return bench::median(std::move(times));
}

// "<what>: time ratio x<r> (cold, goal x<g>); memory ours/peer <m> (goal at most <g>)", the
// comparison's verdict in one line.
void report_in_one_line(const std::string& what, const bench::Side& peer, const bench::Side& ours) {
  if (!peer.cold_s || !ours.cold_s || !peer.peak_kib || !ours.peak_kib) return;
  std::printf("%s: time ratio x%.1f (cold, goal x%.1f); memory ours/peer %.2f (goal at most %.2f)\n",
              what.c_str(), *peer.cold_s / *ours.cold_s, kGoalRatio,
              static_cast<double>(*ours.peak_kib) / static_cast<double>(*peer.peak_kib), kMemoryGoal);
}

void BM_Job10000Testcases(benchmark::State& state) {
  bench::ScratchDir scratch;
  std::string file = pytest_file(scratch.path());
  std::string xml = scratch.path() + "/report.xml";
  std::string cold_runinfo = scratch.path() + "/cold";
  // Python's normal environment: bytecode is written once and reused, as a user's runs do.
  unsetenv("PYTHONDONTWRITEBYTECODE");
  setenv("PYTEST_DISABLE_PLUGIN_AUTOLOAD", "1", 1);
  std::vector<std::string> peer_argv = pytest_argv(file, xml);
  std::vector<std::string> ours_argv = bench::self_argv({cold_runinfo});
  // A run that left its report missing cannot pass for a fast one.
  auto check = [&](bool is_ours) {
    bool written = is_ours ? report_written(cold_runinfo) : fs::exists(xml);
    fs::remove_all(cold_runinfo);
    fs::remove(xml);
    return written;
  };
  bench::Side peer, ours;
  for (auto _ : state) {
    // One untimed run of each side first: the bytecode cache and the page cache are filled.
    bench::cold_side_by_side(peer_argv, ours_argv, peer, ours, check, 1);
    // The cold runs come first, while this process is small: a child starts at its parent's peak.
    bench::cold_side_by_side(peer_argv, ours_argv, peer, ours, check);
    peer.warm_s = pytest_warm(file, scratch.path() + "/warm.xml");
    ours.warm_s = ours_warm(scratch.path() + "/warm");
    if (!ours.cold_s || !ours.warm_s) {
      state.SkipWithError("our job failed or left its report unwritten");
      return;
    }
    state.SetIterationTime(*ours.cold_s);
  }
  state.counters["ours_cold_ms"] = *ours.cold_s * 1e3;
  state.counters["ours_warm_ms"] = *ours.warm_s * 1e3;
  state.counters["ours_peak_mib"] = static_cast<double>(ours.peak_kib.value_or(0)) / 1024;
  if (peer.cold_s) state.counters["pytest_cold_ms"] = *peer.cold_s * 1e3;
  if (peer.warm_s) state.counters["pytest_warm_ms"] = *peer.warm_s * 1e3;
  if (peer.peak_kib) state.counters["pytest_peak_mib"] = static_cast<double>(*peer.peak_kib) / 1024;
  const std::string what = "pytest, 10,000 tests of 3 steps";
  bench::report_side_by_side(what, peer, ours, kGoalRatio, kGoalRatio, kMemoryGoal);
  report_in_one_line("job runner against " + what, peer, ours);
}
BENCHMARK(BM_Job10000Testcases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  register_job();
  // The cold runs: this program as the runner of the job, as a whole process.
  return bench::main(argc, argv, [](const std::vector<std::string>& args) { return run_job(args.at(0)); });
}
