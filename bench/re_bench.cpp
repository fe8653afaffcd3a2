// Regular expressions: the work parsers do on device output (line matching with named groups,
// scanning a whole output, substitution, splitting), each against the language doing the same work
// on the same data.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "dyn/re.hpp"
#include "peer.hpp"

namespace {

constexpr int kLines = 100'000;

constexpr const char* kLinePattern =
    R"(^(?P<intf>\S+)\s+(?P<ip>\d+\.\d+\.\d+\.\d+|unassigned)\s+(?P<ok>YES|NO)\s+(?P<status>up|down)$)";

// The same lines the peer script makes: an interface table with a few lines that do not match.
std::vector<std::string> lines() {
  std::vector<std::string> v;
  v.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    if (i % 10 == 9) {
      v.push_back("Interface              IP-Address      OK? Method Status");
      continue;
    }
    std::string ip = i % 3 ? "192.0.2." + std::to_string(i % 250) : "unassigned";
    v.push_back("GigabitEthernet0/0/" + std::to_string(i) + "   " + ip + "   YES   " +
                (i % 2 ? "up" : "down"));
  }
  return v;
}

std::string output() {
  std::string out;
  for (const auto& l : lines()) out.append(l).push_back('\n');
  return out;
}

const char* kPrelude = R"PY(
import time, re
N = 100000
lines = []
for i in range(N):
    if i % 10 == 9:
        lines.append("Interface              IP-Address      OK? Method Status")
        continue
    ip = "192.0.2.%d" % (i % 250) if i % 3 else "unassigned"
    lines.append("GigabitEthernet0/0/%d   %s   YES   %s" % (i, ip, "up" if i % 2 else "down"))
output = "".join(l + "\n" for l in lines)
p = re.compile(r"^(?P<intf>\S+)\s+(?P<ip>\d+\.\d+\.\d+\.\d+|unassigned)\s+(?P<ok>YES|NO)\s+(?P<status>up|down)$")
def best(f):
    b = 1e9
    for _ in range(3):
        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)
    print(b)
def parse():
    n = 0
    for l in lines:
        m = p.match(l)
        if m:
            n += len(m.group("status"))
    return n
)PY";

std::string peer_script(const char* body) {
  return std::string(kPrelude) + body;
}

double best_of(const std::function<void()>& f) {
  double best = 1e9;
  for (int k = 0; k < 3; ++k) {
    auto t = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  return best;
}

void match_lines() {
  static const auto input = lines();
  static const auto p = dyn::re::compile(kLinePattern);
  dyn::re::MatchView m;
  std::size_t n = 0;
  for (const auto& l : input)
    if (p->match(l, m)) n += m["status"].size();
  benchmark::DoNotOptimize(n);
}

void finditer_output() {
  static const std::string text = output();
  static const auto p = dyn::re::compile(R"(\d+\.\d+\.\d+\.\d+)");
  std::size_t n = 0;
  for (const auto& m : p->finditer(text)) n += m.group().size();
  benchmark::DoNotOptimize(n);
}

void sub_output() {
  static const std::string text = output();
  static const auto p = dyn::re::compile(R"(GigabitEthernet(\d+)/)");
  benchmark::DoNotOptimize(p->sub(R"(Gi\1/)", text));
}

void split_output() {
  static const std::string text = output();
  static const auto p = dyn::re::compile(R"(\s+)");
  benchmark::DoNotOptimize(p->split(text));
}

struct Case {
  const char* name;
  void (*run)();
  const char* peer;
  double goal;
};

const Case kCases[] = {
    {"match with named groups, 100k lines", match_lines, "best(parse)", 3.0},
    {"finditer over a 100k-line output", finditer_output,
     "q = re.compile(r'\\d+\\.\\d+\\.\\d+\\.\\d+')\nbest(lambda: sum(len(m.group()) for m in "
     "q.finditer(output)))",
     3.0},
    {"sub with a template over a 100k-line output", sub_output,
     "q = re.compile(r'GigabitEthernet(\\d+)/')\nbest(lambda: q.sub(r'Gi\\1/', output))", 2.0},
    {"split on blanks of a 100k-line output", split_output,
     "q = re.compile(r'\\s+')\nbest(lambda: q.split(output))", 2.0},
};

void Run(benchmark::State& state, const Case* c) {
  for (auto _ : state) c->run();
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) benchmark::RegisterBenchmark(c.name, Run, &c)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const Case& c : kCases)
    bench::report(c.name, bench::python_seconds(peer_script(c.peer)), best_of(c.run), c.goal);
  benchmark::Shutdown();
}
