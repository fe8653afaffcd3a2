// Text services of the runtime: number texts, format specs, templates, number reading and
// wrapping, each against the language doing the same work on the same data.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "dyn/format.hpp"
#include "dyn/numtext.hpp"
#include "dyn/unicode.hpp"
#include "peer.hpp"

namespace {

using bench::best_of;

// Has to equal N in the prelude, or the two sides would time different amounts of work.
constexpr int kCount = 200'000;

// The same values the peer scripts make: counters, rates and interface names.
std::vector<double> rates() {
  std::vector<double> v;
  v.reserve(kCount);
  // Every third value gets 1e17 added. Doubles of that size lie 16 apart, so i = 3 gives exactly
  // 1e17, while i = 1 gives 1/7 with its long fraction.
  for (int i = 0; i < kCount; ++i) v.push_back(i / 7.0 + (i % 3 == 0 ? 1e17 : 0.0));
  return v;
}

std::vector<dyn::Int> counters() {
  std::vector<dyn::Int> v;
  v.reserve(kCount);
  // The cast comes before the product, which would not fit a 32-bit int: the last one is 199999 *
  // 1000003, about 2e11. Odd i stay positive and even i turn negative, so 1 gives 1000003 and 2
  // gives -2000006.
  for (int i = 0; i < kCount; ++i) v.push_back(static_cast<dyn::Int>(i) * 1'000'003 * (i % 2 ? 1 : -1));
  return v;
}

std::vector<std::string> numerals() {
  std::vector<std::string> v;
  v.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    std::string s = " ";
    // i = 3 gives " 291 ": the spaces make the parser strip as well as convert.
    s.append(std::to_string(i * 97));
    s.push_back(' ');
    v.push_back(std::move(s));
  }
  return v;
}

// Rebuilds the data of the C++ generators by the same formulas, so a change on one side must be
// made on the other. `best` prints the least of three timings in seconds.
const char* kPrelude = R"PY(
import time, textwrap
N = 200000
rates = [i / 7.0 + (1e17 if i % 3 == 0 else 0.0) for i in range(N)]
counters = [i * 1000003 * (1 if i % 2 else -1) for i in range(N)]
numerals = [" %d " % (i * 97) for i in range(N)]
text = " ".join("word%d state-of-the-art" % i for i in range(2000))
def best(f):
    b = 1e9
    for _ in range(3):
        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)
    print(b)
)PY";

// The prelude ends with a newline, so `body` starts a statement of its own and can use the
// prelude's names.
std::string peer_script(const char* body) {
  return std::string(kPrelude) + body;
}

std::string long_text() {
  std::string t;
  for (int i = 0; i < 2000; ++i) {
    // The first word has no space before it, which matches the peer's " ".join.
    t.append(i ? " word" : "word");
    t.append(std::to_string(i));
    t.append(" state-of-the-art");
  }
  return t;
}

void float_reprs() {
  // Built on the first call and kept, so later calls time the conversions alone.
  static const auto values = rates();
  std::string out;
  for (double d : values) {
    out.clear();
    dyn::float_repr_into(out, d);
    benchmark::DoNotOptimize(out.data());
  }
}

void int_texts() {
  static const auto values = counters();
  std::string out;
  for (dyn::Int i : values) {
    out.clear();
    dyn::int_text_into(out, i);
    benchmark::DoNotOptimize(out.data());
  }
}

void format_specs() {
  static const auto values = rates();
  // 1/7 becomes "0.14" padded to 14 characters, while 1e17 with its commas needs 26 and overflows
  // the width.
  for (double d : values) benchmark::DoNotOptimize(dyn::format(dyn::Value(d), ">14,.2f"));
}

void percent_templates() {
  static const auto values = counters();
  static const dyn::Value name("Gi0/1");
  for (dyn::Int i : values) benchmark::DoNotOptimize(dyn::percent_format("%-10s %12d", {name, i}));
}

void brace_templates() {
  static const auto values = counters();
  static const dyn::Value name("Gi0/1");
  // i = 199998 gives -199,998,599,994, 16 characters that push past the width of 12.
  for (dyn::Int i : values) benchmark::DoNotOptimize(dyn::format_template("{:<10} {:>12,}", {name, i}));
}

void int_parsing() {
  static const auto values = numerals();
  for (const auto& s : values) benchmark::DoNotOptimize(dyn::parse_int(s));
}

void wrapping() {
  static const std::string text = long_text();
  benchmark::DoNotOptimize(dyn::unicode::wrap(text, 70));
}

// `peer` is a Python statement run after the prelude. It must do the same work as `run`, since
// `goal` goes to the report along with both times.
struct Case {
  const char* name;
  void (*run)();
  const char* peer;
  double goal;
};

const Case kCases[] = {
    {"float repr of 200k rates", float_reprs, "best(lambda: [repr(x) for x in rates])", 5.0},
    {"int text of 200k counters", int_texts, "best(lambda: [str(x) for x in counters])", 5.0},
    {"format(x, '>14,.2f') of 200k rates", format_specs,
     "best(lambda: [format(x, '>14,.2f') for x in rates])", 3.0},
    {"'%-10s %12d' of 200k counters", percent_templates,
     "best(lambda: ['%-10s %12d' % ('Gi0/1', x) for x in counters])", 3.0},
    {"'{:<10} {:>12,}'.format of 200k counters", brace_templates,
     "best(lambda: ['{:<10} {:>12,}'.format('Gi0/1', x) for x in counters])", 3.0},
    {"int() of 200k numerals", int_parsing, "best(lambda: [int(x) for x in numerals])", 5.0},
    {"textwrap.wrap of 8k words", wrapping, "best(lambda: textwrap.wrap(text, 70))", 2.5},
};

// One iteration is a pass over the whole data set, not one conversion.
void Run(benchmark::State& state, const Case* c) {
  for (auto _ : state) c->run();
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark keeps a pointer into kCases, which has static storage and so outlives the runs.
  for (const Case& c : kCases) benchmark::RegisterBenchmark(c.name, Run, &c)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // A second, separate timing: it goes through all the cases, whatever filter the benchmark flags
  // set.
  for (const Case& c : kCases)
    bench::report(c.name, bench::python_seconds(peer_script(c.peer)), best_of(c.run), c.goal);
  benchmark::Shutdown();
}
