// JSON writing and reading of a large nested structure (an inventory of devices with their
// interfaces, about 10 MB of text), against the language's json module on the very same data: cold,
// each side a process that loads the file written here; warm, each side timing its operation in a
// running process.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "peer.hpp"

namespace {

using bench::ScratchFile;

// The distribution's interpreter, as the other peers run it.
constexpr const char* kPython = "/usr/bin/python3";

constexpr int kDevices = 1000;
constexpr int kInterfaces = 40;

dyn::Value interface(int d, int i) {
  auto counters = dyn::List::make();
  for (int k = 0; k < 6; ++k) counters->append(static_cast<dyn::Int>(d) * 1'000'003 * (i + 1) + k);
  auto intf = dyn::Dict::make();
  intf->set("name", "GigabitEthernet0/0/" + std::to_string(i));
  intf->set("description", i % 5 ? dyn::Value("uplink to \"core-" + std::to_string(d % 7) + "\"")
                                 : dyn::Value("Verbindung zur Zentrale \xc3\xa4\xc3\xb6\xc3\xbc"));
  intf->set("ip", i % 3 ? dyn::Value("192.0.2." + std::to_string((d + i) % 250)) : dyn::Value());
  intf->set("mtu", 1500 + i % 3 * 3000);
  intf->set("up", dyn::Value(i % 2 == 0));
  intf->set("rate", (d * kInterfaces + i) / 7.0);
  intf->set("counters", counters);
  return intf;
}

dyn::Value inventory() {
  auto devices = dyn::List::make();
  for (int d = 0; d < kDevices; ++d) {
    auto intfs = dyn::List::make();
    for (int i = 0; i < kInterfaces; ++i) intfs->append(interface(d, i));
    auto dev = dyn::Dict::make();
    dev->set("hostname", "edge-router-" + std::to_string(d));
    dev->set("serial", "FTX" + std::to_string(100000 + d));
    dev->set("uptime", 86400.5 * d);
    dev->set("interfaces", intfs);
    devices->append(dev);
  }
  auto top = dyn::Dict::make();
  top->set("site", "lab\tone");
  top->set("devices", devices);
  return top;
}

const dyn::Value& data() {
  static const dyn::Value v = inventory();
  return v;
}

const std::string& text() {
  static const std::string t = dyn::json::dumps(data());
  return t;
}

// The peer's warm figures: the median of a few runs of one operation, each from its input in hand
// to its result in hand. A load's earlier result is freed before the next load is timed, as ours is.
std::string peer_script(const std::string& path, const char* operation) {
  return "import json, time\nwith open('" + path + "', encoding='utf-8') as f:\n    text = f.read()\n" +
         "data = json.loads(text)\nif '" + operation + "' == 'loads':\n    del data\n" +
         "times = []\nfor _ in range(" + std::to_string(bench::kSideBySideRuns) + "):\n" +
         "    t = time.perf_counter()\n" + "    result = json.loads(text) if '" + operation +
         "' == 'loads' else json.dumps(data)\n" +
         "    times.append(time.perf_counter() - t)\n    del result\n" +
         "print(sorted(times)[len(times) // 2])\n";
}

// The median time of `runs` operations, each timed up to its result in hand; the result is freed
// after the clock has stopped.
template <class Operation>
double median_up_to_result(Operation operation, int runs = bench::kSideBySideRuns) {
  std::vector<double> times;
  for (int k = 0; k < runs; ++k) {
    auto t = std::chrono::steady_clock::now();
    auto result = operation();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    benchmark::DoNotOptimize(result);
  }
  return bench::median(std::move(times));
}

// The file of the inventory's text, written by a child process so that this one stays small for
// the cold runs (a process forked from it starts at its resident size).
void write_inventory(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    dyn::json::dump(data(), path);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

// Both sides as a user runs them, loading the file in a process of their own, before this process
// has built anything large; then both sides warm.
void BM_JsonLoadSideBySide(benchmark::State& state) {
  ScratchFile file("");
  write_inventory(file.path());
  bench::Side peer, ours;
  const std::vector<std::string> peer_argv{
      kPython, "-c", "import json, sys\nwith open(sys.argv[1], encoding='utf-8') as f:\n    json.load(f)\n",
      file.path()};
  for (auto _ : state)
    bench::cold_side_by_side(peer_argv, bench::self_argv({"load", file.path()}), peer, ours);
  peer.warm_s = bench::python_seconds(peer_script(file.path(), "loads"));
  ours.warm_s = median_up_to_result([] { return dyn::json::loads(text()); });
  std::printf("JSON text: %.1f MB\n", static_cast<double>(text().size()) / 1e6);
  bench::report_side_by_side("json.load of a 10 MB inventory", peer, ours, 4.0, 5.0, 0);
  bench::Side peer_dumps, ours_dumps;
  peer_dumps.warm_s = bench::python_seconds(peer_script(file.path(), "dumps"));
  ours_dumps.warm_s = median_up_to_result([] { return dyn::json::dumps(data()); });
  bench::report("json.dumps of a 10 MB inventory (in-process, median)", peer_dumps.warm_s, *ours_dumps.warm_s,
                5.0);
}
BENCHMARK(BM_JsonLoadSideBySide)->Unit(benchmark::kMillisecond)->Iterations(1);

void JsonDumps(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dyn::json::dumps(data()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(JsonDumps)->Unit(benchmark::kMillisecond);

void JsonLoads(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dyn::json::loads(text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(JsonLoads)->Unit(benchmark::kMillisecond);

// Our side of the cold figure: `load PATH`, a process that loads the file and ends.
int cold(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "load") return 2;
  return dyn::truthy(dyn::json::load(args[1])) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::main(argc, argv, cold);
}
