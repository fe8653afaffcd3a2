/*
 * Starts programs as child processes, times them from fork to wait, and turns the figures into
 * medians, ratios and printed lines. Failure travels as an empty optional: a child that cannot
 * start, exits non-zero or prints no number yields nothing, and the printing code then shows "not
 * available" instead of a ratio. Both launchers share the same exec step and differ in whether
 * standard output is read back or discarded. The cold comparisons build on the discarding one, and
 * may start this same executable again with a leading `--cold`, which `main` handles before the
 * benchmark library sees the arguments.
 */
#include "peer.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace {

// In a forked child: becomes the program `argv`, or exits 127 when it cannot be started.
[[noreturn]] void exec_argv(const std::vector<std::string>& argv) {
  // The pointers borrow from `argv`, which stays alive because a successful exec replaces the
  // process and a failed one leaves through `_exit`. The closing null marks the end of the list
  // for `execvp`.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // `_exit` skips the exit handlers and stdio buffers copied from the parent, whose pending output
  // would otherwise be printed twice. The status 127 makes the parent's exit check fail, so the
  // caller gets nothing.
  _exit(127);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Takes a copy because it sorts. There must be at least one time: index `size / 2` of an empty
// vector is out of bounds. For 4, 1, 3, 2 the sorted index 2 gives 3.
double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The string is sized from the file before one bulk read, and `file_size` throws when the path
// does not exist.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::filesystem::file_size(path), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

std::optional<PeerRun> run_peer(const std::vector<std::string>& argv) {
  int fds[2];
  // The empty check comes first, so no pipe is opened that would then need closing.
  if (argv.empty() || pipe(fds) != 0) return std::nullopt;
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    exec_argv(argv);
  }
  // The parent has to drop its own write end before reading; while it stayed open, `read` would
  // wait forever instead of reporting the end of output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // Waiting comes after the output is drained. In the other order, a child that filled the pipe
  // would block on its write while the parent blocked here.
  wait4(pid, &status, 0, &usage);
  double whole = seconds_since(started);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // Picks the last non-blank line. For "warming\n0.25\n", `last` is 11 and `start` is 7, so the
  // text from 8 on is parsed; `stod` stops at the trailing newline and gives 0.25.
  auto last = out.find_last_not_of('\n');
  if (last == std::string::npos) return std::nullopt;
  auto start = out.rfind('\n', last);
  // `stod` throws both for text that is no number and for one out of range; either counts as a
  // failed run.
  try {
    return PeerRun{std::stod(out.substr(start == std::string::npos ? 0 : start + 1)), whole, usage.ru_maxrss};
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ProcessRun> run_measured(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // Opened for reading and writing so that one descriptor serves as empty input and as output
    // sink. Standard error is left alone, so a failing program's messages still show.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      close(null);
    }
    exec_argv(argv);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double whole = seconds_since(started);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return ProcessRun{whole, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

std::optional<double> run_quiet(const std::vector<std::string>& argv) {
  auto run = run_measured(argv);
  return run ? std::optional(run->seconds) : std::nullopt;
}

std::optional<double> python_seconds(const std::string& script) {
  auto run = run_peer({"python3", "-c", script});
  return run ? std::optional<double>(run->inside_s) : std::nullopt;
}

void report(const std::string& what, std::optional<double> peer_s, double ours_s, double goal_ratio) {
  if (!peer_s) {
    std::printf("peer %s: not available; ours: %.3f ms\n", what.c_str(), ours_s * 1e3);
    return;
  }
  // The ratio is peer over ours, so above 1 means ours is faster: 6 ms against 2 ms prints x3.0.
  std::printf("peer %s: %.3f ms; ours: %.3f ms; ratio x%.1f (goal x%.1f)\n", what.c_str(), *peer_s * 1e3,
              ours_s * 1e3, *peer_s / ours_s, goal_ratio);
}

// One failed run drops the whole figure at once, so a median is not taken over fewer runs than
// asked for. `runs` must be at least 1.
std::optional<double> cold_median(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  for (int k = 0; k < runs; ++k) {
    auto whole = run_quiet(argv);
    if (!whole) return std::nullopt;
    times.push_back(*whole);
  }
  return median(std::move(times));
}

std::vector<std::string> self_argv(const std::vector<std::string>& args) {
  // The link is resolved to the executable's real path, so the restart does not depend on the
  // working directory or on how the program was named. `--cold` must come first, since `main`
  // looks for it in `argv[1]`.
  std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string(), "--cold"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::optional<double> cold_median_of_self(const std::vector<std::string>& args, int runs) {
  return cold_median(self_argv(args), runs);
}

namespace {
std::string ms_text(const std::optional<double>& s) {
  if (!s) return "not available";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", *s * 1e3);
  return text;
}
std::string ratio_text(const std::optional<double>& peer, const std::optional<double>& ours) {
  if (!peer || !ours) return "";
  char text[32];
  std::snprintf(text, sizeof text, "; ratio x%.1f", *peer / *ours);
  return text;
}
}  // namespace

void report_fair(const std::string& what, const Figures& peer, const Figures& ours, double goal_ratio) {
  std::printf("%s, cold (whole process, median of %d): peer %s; ours %s%s\n", what.c_str(), kColdRuns,
              ms_text(peer.cold_s).c_str(), ms_text(ours.cold_s).c_str(),
              ratio_text(peer.cold_s, ours.cold_s).c_str());
  std::printf("%s, warm (in-process, best of %d): peer %s; ours %s%s (goal x%.1f)\n", what.c_str(), kWarmRuns,
              ms_text(peer.warm_s).c_str(), ms_text(ours.warm_s).c_str(),
              ratio_text(peer.warm_s, ours.warm_s).c_str(), goal_ratio);
}

namespace {

// The cold figures of one side from its runs.
void cold_figures(const std::vector<ProcessRun>& runs, Side& side) {
  std::vector<double> seconds, cpu_seconds, peaks;
  for (const ProcessRun& run : runs) {
    seconds.push_back(run.seconds);
    cpu_seconds.push_back(run.cpu_seconds);
    peaks.push_back(static_cast<double>(run.peak_kib));
  }
  side.cold_s = median(seconds);
  side.cold_cpu_s = median(cpu_seconds);
  side.cold_spread =
      *std::max_element(seconds.begin(), seconds.end()) / *std::min_element(seconds.begin(), seconds.end());
  side.peak_kib = static_cast<long>(median(peaks));
}

}  // namespace

void cold_side_by_side(const std::vector<std::string>& peer_argv, const std::vector<std::string>& ours_argv,
                       Side& peer, Side& ours, const std::function<bool(bool ours)>& check, int runs) {
  std::vector<ProcessRun> peer_runs, ours_runs;
  bool peer_ok = true, ours_ok = true;
  // Once a side has failed, its remaining runs are skipped while the other side carries on.
  // `check` is asked after a run that exited 0, and an empty `check` accepts the run.
  auto one = [&](const std::vector<std::string>& argv, bool is_ours, bool& ok, std::vector<ProcessRun>& out) {
    if (!ok) return;
    std::optional<ProcessRun> run = run_measured(argv);
    ok = run && (!check || check(is_ours));
    if (ok) out.push_back(*run);
  };
  for (int k = 0; k < runs; ++k) {
    one(peer_argv, false, peer_ok, peer_runs);
    one(ours_argv, true, ours_ok, ours_runs);
  }
  // A failed side is not written to, so the caller should pass in a fresh `Side`.
  if (peer_ok) cold_figures(peer_runs, peer);
  if (ours_ok) cold_figures(ours_runs, ours);
}

namespace {

// `form` is a printf format that must take exactly one double.
std::string goal_text(const char* form, double goal) {
  if (goal <= 0) return "";
  char text[48];
  std::snprintf(text, sizeof text, form, goal);
  return text;
}

std::string mib_text(const std::optional<long>& kib) {
  if (!kib) return "not available";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(*kib) / 1024);
  return text;
}

}  // namespace

void report_side_by_side(const std::string& what, const Side& peer, const Side& ours, double cold_goal,
                         double warm_goal, double memory_goal) {
  std::printf(
      "%s, cold (whole process, median of %d alternating; spread x%.2f peer, x%.2f ours): peer %s; "
      "ours %s%s%s\n",
      what.c_str(), kSideBySideRuns, peer.cold_spread, ours.cold_spread, ms_text(peer.cold_s).c_str(),
      ms_text(ours.cold_s).c_str(), ratio_text(peer.cold_s, ours.cold_s).c_str(),
      goal_text(" (goal x%.1f)", cold_goal).c_str());
  std::printf("%s, cold processor time (median): peer %s; ours %s%s\n", what.c_str(),
              ms_text(peer.cold_cpu_s).c_str(), ms_text(ours.cold_cpu_s).c_str(),
              ratio_text(peer.cold_cpu_s, ours.cold_cpu_s).c_str());
  if (peer.warm_s || ours.warm_s)
    std::printf("%s, warm (in-process, median of %d): peer %s; ours %s%s%s\n", what.c_str(), kSideBySideRuns,
                ms_text(peer.warm_s).c_str(), ms_text(ours.warm_s).c_str(),
                ratio_text(peer.warm_s, ours.warm_s).c_str(), goal_text(" (goal x%.1f)", warm_goal).c_str());
  std::string share;
  // Here ours is divided by the peer, the reverse of the time ratios, so a smaller number is
  // better: 50 MiB against 100 MiB prints 0.50.
  if (peer.peak_kib && ours.peak_kib) {
    char text[48];
    std::snprintf(text, sizeof text, "; ours/peer %.2f",
                  static_cast<double>(*ours.peak_kib) / static_cast<double>(*peer.peak_kib));
    share = text;
  }
  std::printf("%s, peak memory: peer %s; ours %s%s%s\n", what.c_str(), mib_text(peer.peak_kib).c_str(),
              mib_text(ours.peak_kib).c_str(), share.c_str(),
              goal_text(" (goal at most %.2f)", memory_goal).c_str());
}

int main(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& cold) {
  // Tested before the library is initialised, so a cold run does not pay for that set-up and its
  // arguments are not parsed as benchmark flags. With nothing after `--cold`, the vector is empty.
  if (argc > 1 && std::string_view(argv[1]) == "--cold")
    return cold(std::vector<std::string>(argv + 2, argv + argc));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

double best_of(const std::function<void()>& f, int runs) {
  // A start value above any expected time, so the first run replaces it; with `runs` at 0 it is
  // returned as it stands.
  double best = 1e9;
  for (int k = 0; k < runs; ++k) {
    auto t = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds_since(t));
  }
  return best;
}

double best_cpu_of(const std::function<void()>& f, int runs) {
  // This clock adds up all threads of this process but leaves out child processes, unlike the
  // processor time from `run_measured`.
  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  double best = 1e9;
  for (int k = 0; k < runs; ++k) {
    double start = cpu_now();
    f();
    best = std::min(best, cpu_now() - start);
  }
  return best;
}

ScratchFile::ScratchFile(const std::string& content) {
  // A writable array, because `mkstemp` replaces the X characters in place with the name it chose.
  char name[] = "/tmp/zavik-bench-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return;
  close(fd);
  path_ = name;
  // The temporary stream is flushed and closed at the end of this statement, so the content is
  // there for a peer as soon as the constructor returns.
  std::ofstream(path_, std::ios::binary) << content;
}

ScratchFile::~ScratchFile() {
  if (!path_.empty()) std::remove(path_.c_str());
}

ScratchDir::ScratchDir() {
  char name[] = "/tmp/zavik-bench-XXXXXX";
  if (mkdtemp(name)) path_ = name;
}

ScratchDir::~ScratchDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void ScratchDir::clear() const {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace bench
