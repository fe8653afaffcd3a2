// The cost of a command through a connection, against the raw round trip of the pseudo-terminal
// it runs on: the difference is the connection layer's own per-command overhead.
#include <benchmark/benchmark.h>

#include <string>

#include "dyn/containers.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/device.hpp"
#include "trasko/modules.hpp"
#include "trasko/session.hpp"

namespace {

using dyn::Value;
using namespace std::chrono_literals;

// One line through the terminal and back: the terminal's echo, then the program's copy.
void BM_RawPtyEcho(benchmark::State& state) {
  trasko::Session s({"cat"}, {});
  auto line = dyn::re::compile(R"(show version\r\nshow version\r\n)");
  for (auto _ : state) {
    s.sendline("show version");
    if (s.expect({line}, 10s).kind != trasko::Expected::Kind::Matched) state.SkipWithError("no echo");
  }
}
BENCHMARK(BM_RawPtyEcho)->Unit(benchmark::kMicrosecond);

// A command on a connected simulator: send, echo, output, prompt, output cleaned.
void BM_ExecuteOnSimulator(benchmark::State& state) {
  tolvar::register_modules();
  trasko::register_modules();
  auto argv = dyn::List::of({Value(DEVSIM_PROGRAM), Value(std::string(DEVSIM_PROFILES) + "/frr.yaml")});
  Value connections = dyn::dict({{Value("cli"), dyn::dict({{Value("command"), Value(argv)}})}});
  Value device = dyn::call(Value(tolvar::topology::Device::class_object()->self()), {Value("r1")},
                           {{"connections", connections}, {"os", Value("frr")}});
  dyn::call_method(device, "connect", {}, {{"log_stdout", Value(false)}});
  Value execute = dyn::getattr(device, "execute");
  for (auto _ : state) benchmark::DoNotOptimize(dyn::call(execute, {Value("show version")}));
  dyn::call_method(device, "disconnect");
}
BENCHMARK(BM_ExecuteOnSimulator)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
