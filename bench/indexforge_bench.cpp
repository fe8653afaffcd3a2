// Building the seven indexes of the shipped libraries, and reading the installed ones. Nothing on
// Debian builds these indexes, so there is no peer. Goals: the whole build under 1 s, a read under
// 5 ms.
//
// The build runs in a copy of the build's index workspace, laid out as the job table expects (the
// shipped index datafiles, and the datafiles they read, beside a `zavik` working directory), over
// the package trees that the build wrote for the shipped libraries. Cold: the maintainers' tool as a whole
// process, median of several runs. Warm: the build command in this process (each index still in a worker
// process of its own), and each maker alone, in this process, without a worker.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "peer.hpp"
#include "zavik/indexreader.hpp"
#include "zavik/json/indexforge.hpp"
#include "zavik/modules.hpp"

namespace {

namespace fs = std::filesystem;
namespace forge = zavik::json;

constexpr double kGoalBuildMs = 1000;
constexpr double kGoalReadMs = 5;

// The workspace, made once; the process works in its `zavik` directory from then on.
class Workspace {
 public:
  Workspace() {
    zavik::register_modules();
    // The makers' own lines (a warning for each datafile that lists no library) would fill the
    // benchmark's output, once per run.
    dyn::logging::getLogger("zavik.json.indexforge")->setLevel(dyn::logging::ERROR);
    fs::copy(INDEX_WORKSPACE, dir_.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::current_path(fs::path(dir_.path()) / "zavik");
    ::setenv("VIRTUAL_ENV", (fs::path(dir_.path()) / "venv").c_str(), 1);
  }

 private:
  bench::ScratchDir dir_;
};

void in_workspace() {
  static Workspace workspace;
}

void BM_MakeAllProgram(benchmark::State& state) {
  in_workspace();
  std::vector<double> runs;
  for (auto _ : state) {
    auto seconds = bench::run_quiet({INDEXFORGE_PROGRAM, "all"});
    if (!seconds) {
      state.SkipWithError("indexforge all failed");
      return;
    }
    runs.push_back(*seconds);
    state.SetIterationTime(*seconds);
  }
  std::sort(runs.begin(), runs.end());
  double median_ms = runs[runs.size() / 2] * 1e3;
  state.counters["median_ms"] = median_ms;
  std::printf("indexforge all (whole process, median of %zu): %.1f ms; goal under %.0f ms\n", runs.size(),
              median_ms, kGoalBuildMs);
}
BENCHMARK(BM_MakeAllProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_MakeAll(benchmark::State& state) {
  in_workspace();
  for (auto _ : state) forge::make_all();
}
BENCHMARK(BM_MakeAll)->UseRealTime()->Unit(benchmark::kMillisecond);

// One maker, built and run in this process, and its index written as text.
void BM_Make(benchmark::State& state) {
  in_workspace();
  std::string kind(forge::kinds_of_make_all()[static_cast<std::size_t>(state.range(0))]);
  std::string datafile;
  for (const auto& k : forge::DATAFILES())
    if (k.kind == kind) datafile = k.entries.front().datafile;
  for (auto _ : state) {
    auto maker = forge::make_maker(kind, datafile);
    maker->make();
    benchmark::DoNotOptimize(forge::index_text(maker->output()));
  }
  state.SetLabel(kind);
}
BENCHMARK(BM_Make)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// An installed index read and written again as text.
void BM_Read(benchmark::State& state) {
  zavik::register_modules();
  static const char* kTypes[] = {"parsers", "ops", "triggers", "verifications"};
  const char* type = kTypes[state.range(0)];
  std::size_t bytes = 0;
  for (auto _ : state) {
    dyn::Value text = zavik::indexreader::read_index(type);
    if (!text.is_str()) {
      state.SkipWithError("the index is not installed");
      return;
    }
    bytes = text.as_str().size();
  }
  state.SetLabel(std::string(type) + ", " + std::to_string(bytes) + " bytes; goal under " +
                 std::to_string(static_cast<int>(kGoalReadMs)) + " ms");
}
BENCHMARK(BM_Read)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
