// JSON writing and reading of a large nested structure (an inventory of devices with their
// interfaces, about 10 MB of text), against the language's json module on the very same data: the
// peer reads the text written here from a scratch file before it times anything.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "peer.hpp"

namespace {

using bench::best_of;
using bench::ScratchFile;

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

std::string peer_script(const std::string& path, const char* body) {
  return "import json, time\ntext = open('" + path +
         "', encoding='utf-8').read()\ndata = json.loads(text)\n" +
         "def best(f):\n    b = 1e9\n    for _ in range(3):\n" +
         "        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)\n    print(b)\n" + body;
}

void compare_with_peer() {
  ScratchFile file(text());
  std::printf("JSON text: %.1f MB\n", static_cast<double>(text().size()) / 1e6);
  bench::report("json.dumps of a 10 MB inventory",
                bench::python_seconds(peer_script(file.path(), "best(lambda: json.dumps(data))")),
                best_of([] { benchmark::DoNotOptimize(dyn::json::dumps(data())); }), 5.0);
  bench::report("json.loads of a 10 MB inventory",
                bench::python_seconds(peer_script(file.path(), "best(lambda: json.loads(text))")),
                best_of([] { benchmark::DoNotOptimize(dyn::json::loads(text())); }), 5.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  compare_with_peer();
  benchmark::Shutdown();
}
