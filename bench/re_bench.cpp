// Regular expressions: the work parsers do on device output (line matching with named groups,
// scanning a whole output, substitution, splitting), each against the language doing the same work
// on the same data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Must stand before the include: it makes the unsuffixed PCRE2 names mean the 8-bit library, which
// works on bytes as `std::string` does.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "dyn/re.hpp"
#include "dyn/re_syntax.hpp"
#include "peer.hpp"

namespace {

using bench::best_of;

constexpr int kLines = 100'000;

// Shared by the facade and the raw PCRE2 cases, and repeated in `kPrelude` for the peer. A change
// here has to be made there too, or the sides no longer do the same work.
constexpr const char* kLinePattern =
    R"(^(?P<intf>\S+)\s+(?P<ip>\d+\.\d+\.\d+\.\d+|unassigned)\s+(?P<ok>YES|NO)\s+(?P<status>up|down)$)";

// The same lines the peer script makes: an interface table with a few lines that do not match.
std::vector<std::string> lines() {
  std::vector<std::string> v;
  v.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    // Every tenth line is a table heading, so 10,000 of the 100,000 lines take the failing path.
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

// Must build the same lines as `lines()`. Its `best` prints the smallest of three times, which is
// the last line `python_seconds` reads, so each body appended to it has to end in one call of
// `best`.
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

void match_lines() {
  // The input and the pattern are built in the first call and kept. That call is slower, but
  // taking the best of several calls leaves its set-up out of the result.
  static const auto input = lines();
  static const auto p = dyn::re::compile(kLinePattern);
  // One view is reused for all lines. Summing the lengths of `status` uses each match, as the
  // peer's `parse` does.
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

// `peer` is Python text that is run after `kPrelude`, and `goal` is the wanted ratio of the peer's
// time to ours.
struct Case {
  const char* name;
  void (*run)();
  const char* peer;
  double goal;
};

// The Python bodies are ordinary literals, so each backslash is doubled here and reaches Python
// single, inside its raw strings.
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

// The facade's cost over PCRE2 itself: the same translated pattern, compiled with the facade's
// options and JIT, run by hand with one reused match block; the facade runs its C++ hot path.
class RawPattern {
 public:
  explicit RawPattern(std::string_view pattern, std::uint32_t extra = 0)
      : t_(dyn::re::syntax::translate(pattern, 0)) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    context_ = pcre2_compile_context_create(nullptr);
    // The newline setting lives in the compile context, so the context has to be filled in before
    // it is passed to `pcre2_compile`.
    pcre2_set_newline(context_, PCRE2_NEWLINE_LF);
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C |
                            PCRE2_ALT_CIRCUMFLEX | PCRE2_UCP | extra;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t_.text.data()), t_.text.size(), options, &code,
                          &offset, context_);
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    // Sized from the pattern, so there is room for the offsets of every group. It is allocated
    // once to keep allocation out of the timed matching.
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~RawPattern() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
    pcre2_compile_context_free(context_);
  }
  // The destructor frees three raw handles, so a copy would free them a second time.
  RawPattern(const RawPattern&) = delete;
  RawPattern& operator=(const RawPattern&) = delete;

  // An unknown name gives 0, which is also the number of the whole match.
  std::size_t group(std::string_view name) const {
    for (const auto& [n, g] : t_.names)
      if (n == name) return g;
    return 0;
  }
  // The ovector of a match from byte `pos`, or null.
  const PCRE2_SIZE* exec(std::string_view s, std::size_t pos) const {
    // A positive result means a match and a negative one means none or an error. The returned
    // offsets live in `data_`, so the next `exec` overwrites them.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, 0, data_, nullptr);
    return rc > 0 ? pcre2_get_ovector_pointer(data_) : nullptr;
  }

 private:
  dyn::re::syntax::Translation t_;
  pcre2_compile_context* context_ = nullptr;
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

// The same expression as in `finditer_output`, so that the two can be compared.
constexpr const char* kAddress = R"(\d+\.\d+\.\d+\.\d+)";

void raw_match_lines() {
  static const auto input = lines();
  // Anchored, so a match may begin only at the offset given to `exec`, here 0, and later positions
  // in a line are not tried.
  static const RawPattern p(kLinePattern, PCRE2_ANCHORED);
  static const std::size_t status = p.group("status");
  std::size_t n = 0;
  for (const auto& l : input)
    if (const PCRE2_SIZE* ov = p.exec(l, 0)) n += ov[2 * status + 1] - ov[2 * status];
  benchmark::DoNotOptimize(n);
}

void raw_search_output() {
  static const std::string text = output();
  static const RawPattern p(kAddress);
  std::size_t n = 0;
  // Each search resumes at the end of the last match. This moves forward because the address
  // pattern cannot match empty text; one that could would stay at the same position forever.
  for (std::size_t pos = 0; const PCRE2_SIZE* ov = p.exec(text, pos); pos = ov[1]) n += ov[1] - ov[0];
  benchmark::DoNotOptimize(n);
}

// The facade's hot path with the group number looked up once, as raw_match_lines does.
void match_lines_by_number() {
  static const auto input = lines();
  static const auto p = dyn::re::compile(kLinePattern);
  // Compared with `match_lines`, the difference is the cost of finding the group by name on each
  // matching line.
  static const std::size_t status = p->group_number("status");
  dyn::re::MatchView m;
  std::size_t n = 0;
  for (const auto& l : input)
    if (p->match(l, m)) n += m[status].size();
  benchmark::DoNotOptimize(n);
}

struct FacadeCase {
  const char* name;
  void (*raw)();
  void (*facade)();
};

// The first two rows share one raw function, so their overheads differ by the facade's way of
// reaching the group.
const FacadeCase kFacadeCases[] = {
    {"match with named groups, 100k lines", raw_match_lines, match_lines},
    {"match with named groups, group by number, 100k lines", raw_match_lines, match_lines_by_number},
    {"finditer over a 100k-line output", raw_search_output, finditer_output},
};

void RunRaw(benchmark::State& state, const FacadeCase* c) {
  for (auto _ : state) c->raw();
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks keep pointers to the table entries, which works because both tables have static
  // storage.
  for (const Case& c : kCases) benchmark::RegisterBenchmark(c.name, Run, &c)->Unit(benchmark::kMillisecond);
  for (const FacadeCase& c : kFacadeCases)
    benchmark::RegisterBenchmark((std::string("raw PCRE2: ") + c.name).c_str(), RunRaw, &c)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const Case& c : kCases)
    bench::report(c.name, bench::python_seconds(peer_script(c.peer)), best_of(c.run), c.goal);
  // The peer is PCRE2 alone: a ratio of x0.91 or more keeps the facade's overhead under 10%.
  for (const FacadeCase& c : kFacadeCases) {
    // Taken in turns, so that a slower stretch of the machine does not fall on one side only.
    double raw = 1e9, facade = 1e9;
    // One call per side and round. The first round also builds the static inputs, and the minimum
    // over ten rounds drops that cost.
    for (int round = 0; round < 10; ++round) {
      raw = std::min(raw, best_of(c.raw, 1));
      facade = std::min(facade, best_of(c.facade, 1));
    }
    bench::report(std::string("raw PCRE2 (facade as ours), ") + c.name, raw, facade, 0.91);
    // With raw at 100 ms and the facade at 110 ms this prints 10.0%, while `report` shows the
    // ratio 0.909 rounded to x0.9, so this line is the finer one to judge by.
    std::printf("facade overhead, %s: %.1f%% (goal under 10%%)\n", c.name, (facade / raw - 1) * 100);
  }
  benchmark::Shutdown();
}
