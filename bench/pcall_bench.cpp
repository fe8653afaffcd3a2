// The parallel call's own cost: 20 workers that each return a small value at once, so the time is
// forking, sending the result back and reaping. The peer is the language doing the same by hand
// (a fork per call, the result pickled through a pipe, every worker waited for).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "dyn/containers.hpp"
#include "peer.hpp"
#include "tolvar/pcall.hpp"

namespace {

constexpr std::size_t kWorkers = 20;

std::vector<dyn::Value> trivial_calls() {
  return tolvar::run_workers(kWorkers, [](std::size_t i) {
    return dyn::Value(dyn::List::of({static_cast<dyn::Int>(i), "done"}));
  });
}

void PcallTrivial20(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(trivial_calls());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWorkers));
}
BENCHMARK(PcallTrivial20)->Unit(benchmark::kMillisecond);

const char* kPeer = R"PY(
import os, pickle, time
N = 20
def call(i):
    return [i, "done"]
def pcall():
    kids = []
    for i in range(N):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            os.write(w, pickle.dumps(call(i)))
            os._exit(0)
        os.close(w)
        kids.append((pid, r))
    out = []
    for pid, r in kids:
        chunks = []
        while True:
            c = os.read(r, 65536)
            if not c:
                break
            chunks.append(c)
        os.close(r)
        os.waitpid(pid, 0)
        out.append(pickle.loads(b"".join(chunks)))
    return out
b = 1e9
for _ in range(20):
    t = time.perf_counter(); pcall(); b = min(b, time.perf_counter() - t)
print(b / N)
)PY";

void compare_with_peer() {
  double best = 1e9;
  for (int k = 0; k < 20; ++k) {
    auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(trivial_calls());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  double per_worker = best / kWorkers;
  std::printf("pcall of %zu trivial calls: %.3f ms per worker (goal under 2 ms)\n", kWorkers,
              per_worker * 1e3);
  bench::report("fork-per-call by hand, per worker", bench::python_seconds(kPeer), per_worker, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  compare_with_peer();
  benchmark::Shutdown();
}
