// YAML loading of a testbed-style document of a few MB (devices, their interfaces, block and flow
// collections, plain and quoted scalars of every resolved kind, anchors and merge keys), against
// the language's yaml module with its C loader on the very same text.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "dyn/yaml.hpp"
#include "peer.hpp"

namespace {

using bench::best_of;
using bench::ScratchFile;

constexpr int kDevices = 500;
constexpr int kInterfaces = 30;

void append_interface(std::string& out, int d, int i) {
  std::string n = std::to_string(i);
  out += "      - name: GigabitEthernet0/0/" + n + "\n";
  out += "        <<: *intf_defaults\n";
  out += i % 3 ? "        ip: 192.0.2." + std::to_string((d + i) % 250) + "\n" : "        ip: ~\n";
  out += "        mtu: " + std::to_string(1500 + i % 3 * 3000) + "\n";
  out += i % 2 ? "        shutdown: no\n" : "        shutdown: true\n";
  out += "        rate: " + std::to_string(d) + "." + n + "5\n";
  out += "        description: 'uplink to \"core-" + std::to_string(d % 7) + "\" port " + n + "'\n";
  out += "        vlans: [10, 20, " + std::to_string(100 + i) + ", 0x1f]\n";
  out += "        note: \"line one\\nline two\"\n";
}

std::string document() {
  std::string out =
      "defaults:\n  intf: &intf_defaults\n    speed: auto\n    duplex: full\n    enabled: yes\n";
  out += "devices:\n";
  for (int d = 0; d < kDevices; ++d) {
    out += "  edge-router-" + std::to_string(d) + ":\n";
    out += "    serial: FTX" + std::to_string(100000 + d) + "\n";
    out += "    os: frr\n    uptime: " + std::to_string(86400 * d) + "\n";
    out += "    installed: 2024-03-0" + std::to_string(1 + d % 9) + "\n";
    out += "    credentials:\n      default: {username: admin, password: \"%ENV{PASS}\"}\n";
    out += "    interfaces:\n";
    for (int i = 0; i < kInterfaces; ++i) append_interface(out, d, i);
  }
  return out;
}

const std::string& text() {
  static const std::string t = document();
  return t;
}

void YamlSafeLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dyn::yaml::safe_load(text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(YamlSafeLoad)->Unit(benchmark::kMillisecond);

// The C loader only: without it the comparison would be against the much slower pure loader.
std::string peer_script(const std::string& path) {
  return "import time, yaml\ntext = open('" + path + "', encoding='utf-8').read()\n" +
         "b = 1e9\nfor _ in range(2):\n" +
         "    t = time.perf_counter(); yaml.load(text, Loader=yaml.CSafeLoader); b = min(b, "
         "time.perf_counter() - t)\n" +
         "print(b)\n";
}

void compare_with_peer() {
  ScratchFile file(text());
  std::printf("YAML text: %.1f MB\n", static_cast<double>(text().size()) / 1e6);
  bench::report("yaml CSafeLoader load of a testbed document",
                bench::python_seconds(peer_script(file.path())),
                best_of([] { benchmark::DoNotOptimize(dyn::yaml::safe_load(text())); }), 2.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  compare_with_peer();
  benchmark::Shutdown();
}
