// Feature profiling on simulated devices: five features learned on twenty routers (one worker
// process per device and feature) and written as a profile, then a second profile compared with
// the first device by device. Reports the wall time of a profile, the size of its files and the
// comparison's time per device.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/object.hpp"
#include "dyn/warnings.hpp"
#include "dyn/yaml.hpp"
#include "peer.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"
#include "zavik/profile/profile.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using zavik::utils::profile::LearnOptions;

constexpr int kDevices = 20;
// Each name must also work as the module and, with a capital first letter, as the class that
// `profiling_datafile` builds from it.
const std::vector<const char*> kFeatures{"interface", "routing", "ospf", "bgp", "platform"};

// A testbed of routers d1..dn, each served by its own simulator.
std::string write_testbed(const std::string& dir) {
  std::string path = dir + "/testbed.yaml";
  std::ofstream out(path);
  out << "devices:\n";
  for (int i = 1; i <= kDevices; ++i)
    out << "  d" << i << ":\n    os: frr\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM << ", "
        << DEVSIM_PROFILES << "/frr.yaml, --hostname, d" << i << "]}\n";
  // `out` is closed as the function returns, so the file is complete before the caller loads it.
  return path;
}

// Every feature of kFeatures on every device.
Value profiling_datafile() {
  // Builds a YAML flow list, "[d1, d2, ..., d20]", whose names must match those in
  // `write_testbed`.
  std::string devices = "[";
  for (int i = 1; i <= kDevices; ++i) devices += (i > 1 ? ", d" : "d") + std::to_string(i);
  devices += "]";
  // For "ospf" the class comes out as ospf.ospf.Ospf: the name twice, then its upper-cased first
  // letter followed by the rest from `f + 1`.
  std::string text;
  for (const char* f : kFeatures)
    text += std::string(f) + ":\n  source: {pkg: zavik.libs.ops, class: " + f + "." + f + "." +
            static_cast<char>(std::toupper(f[0])) + (f + 1) + "}\n  devices: " + devices + "\n";
  return dyn::yaml::safe_load(text);
}

Value feature_list() {
  auto list = dyn::List::make();
  for (const char* f : kFeatures) list->append(Value(f));
  return Value(list);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Looks at the directory's own entries without descending, and the extension test leaves the `pts`
// file out of the sum.
std::uintmax_t json_bytes(const std::string& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".json") total += e.file_size();
  return total;
}

void BM_ProfileAndCompare(benchmark::State& state) {
  zavik::register_modules();
  dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
  bench::ScratchDir scratch;
  Value tb = zavik::conf::Zavik::init(Value(write_testbed(scratch.path())));
  std::vector<Value> devices = dyn::iterate(dyn::call_method(dyn::getattr(tb, "devices"), "values"));
  // Connecting happens once, ahead of the loop, so it stays outside the timed spans.
  for (const Value& d : devices) dyn::call_method(d, "connect", {}, {{"log_stdout", Value(false)}});
  Value pts_data = profiling_datafile();
  LearnOptions options{.pts_data = pts_data, .location = Value(scratch.path())};

  double best_profile = 0, best_compare = 0;
  Value first, second;
  for (auto _ : state) {
    for (int run = 0; run < 3; ++run) {
      // Clearing comes before the clock starts, so it is not timed. It also deletes testbed.yaml,
      // which shares the directory and has been loaded by now, and it leaves just the last run's
      // files to be measured below.
      scratch.clear();
      auto start = std::chrono::steady_clock::now();
      first = zavik::utils::profile::learn_features(feature_list(), tb, options);
      double took = seconds_since(start);
      best_profile = run == 0 ? took : std::min(best_profile, took);
    }
    // Not timed: this profile just gives `compare` something to set against `first`.
    second = zavik::utils::profile::learn_features(feature_list(), tb, {.pts_data = pts_data, .file = true});
    for (int run = 0; run < 5; ++run) {
      auto start = std::chrono::steady_clock::now();
      Value result = zavik::utils::profile::compare(first, second, pts_data, tb);
      double took = seconds_since(start);
      benchmark::DoNotOptimize(result);
      best_compare = run == 0 ? took : std::min(best_compare, took);
    }
    // Reports the best profile time as the iteration's time; the loop's own wall time would also
    // include the second profile and the comparisons.
    state.SetIterationTime(best_profile);
  }
  auto start = std::chrono::steady_clock::now();
  // Reads the file left by the last of the three timed runs, as each run starts from a cleared
  // directory.
  Value back = zavik::utils::profile::unpickle(Value(scratch.path() + "/pts"));
  double read_s = seconds_since(start);
  auto file_bytes = fs::file_size(scratch.path() + "/pts");
  for (const Value& d : devices) dyn::call_method(dyn::getattr(d, "connectionmgr"), "disconnect_all");

  state.counters["profile_ms"] = best_profile * 1e3;
  state.counters["profile_file_kib"] = file_bytes / 1024.0;
  // One `compare` call covers all devices, so 40 ms in total would be reported as 2 ms per device.
  state.counters["compare_per_device_ms"] = best_compare * 1e3 / kDevices;
  std::printf("profile of %zu features on %d devices: %.1f ms (best of 3, files written included)\n",
              kFeatures.size(), kDevices, best_profile * 1e3);
  // The number of JSON files is worked out as features times devices, 5 × 20 = 100, whereas their
  // size is summed from the directory.
  std::printf("profile file: %.1f KiB; its %d JSON files: %.1f KiB; read back in %.2f ms\n",
              file_bytes / 1024.0, static_cast<int>(kFeatures.size()) * kDevices,
              json_bytes(scratch.path()) / 1024.0, read_s * 1e3);
  std::printf("compare: %.2f ms per device, its five features (%.1f ms for all %d, best of 5)\n",
              best_compare * 1e3 / kDevices, best_compare * 1e3, kDevices);
}
// One iteration is enough because the body repeats its own measurements, and manual time is what
// makes `SetIterationTime` count.
BENCHMARK(BM_ProfileAndCompare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
