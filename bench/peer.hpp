// Runs a peer implementation (a python3 snippet) on the same data and reports its time, so a
// benchmark run shows both sides at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// One run of a peer program.
struct PeerRun {
  double inside_s;  // as the peer timed itself, on its last line of output (start-up excluded)
  double whole_s;   // the process from start to end
  // Its peak resident size (KiB). A child starts with its parent's peak at the fork (an exec keeps
  // it), so this is the peer's own only when the caller was small when it ran the peer.
  long peak_kib;
};

// Runs the program `argv` (the first word a path, or a name looked up on PATH) with its standard
// output read back; nothing when it fails or does not print a number on its last line.
std::optional<PeerRun> run_peer(const std::vector<std::string>& argv);

// Runs the program `argv` (the first word a path, or a name looked up on PATH; no shell) with no
// input and its standard output thrown away; the seconds the process took, or nothing when it did
// not exit 0.
std::optional<double> run_quiet(const std::vector<std::string>& argv);

// Runs `python3 -c script`; the script prints the seconds one operation took on its last line.
// Nothing when python3 or a module it imports is missing.
std::optional<double> python_seconds(const std::string& script);

// Prints "peer <what>: <ms> ms; ours: <ms> ms; ratio x<r> (goal x<goal>)".
void report(const std::string& what, std::optional<double> peer_s, double ours_s, double goal_ratio);

// The middle one of some times (the upper middle of an even count).
double median(std::vector<double> times);

// The whole content of a file, as bytes.
std::string read_file(const std::string& path);

// --- Like with like ---------------------------------------------------------------------------
//
// A comparison with a peer gives two figures for each side, measured the same way on both:
// cold, the whole process (start-up, reading the input, the work, the result in hand) as the median
// of kColdRuns runs; and warm, the work alone inside a running process, as the best of kWarmRuns.
// The peer runs at its fastest settings that still give correct output, and both sides produce
// the same output.
inline constexpr int kColdRuns = 5;
inline constexpr int kWarmRuns = 3;

struct Figures {
  std::optional<double> cold_s;  // median whole process
  std::optional<double> warm_s;  // best in-process
};

// The median of `runs` whole-process times of the program `argv`, run as `run_quiet` runs it;
// nothing when a run fails.
std::optional<double> cold_median(const std::vector<std::string>& argv, int runs = kColdRuns);
// This benchmark program started again as `<program> --cold <args>` (see `main`).
std::vector<std::string> self_argv(const std::vector<std::string>& args);
// The same for this benchmark program started again as `<program> --cold <args>` (see `main`).
std::optional<double> cold_median_of_self(const std::vector<std::string>& args, int runs = kColdRuns);
// Prints both figures of both sides and their ratios (peer over ours), one line each:
//   "<what>, cold (whole process, median of 5): peer <ms> ms; ours <ms> ms; ratio x<r>"
//   "<what>, warm (in-process, best of 3): peer <ms> ms; ours <ms> ms; ratio x<r> (goal x<goal>)"
void report_fair(const std::string& what, const Figures& peer, const Figures& ours, double goal_ratio);

// --- Side by side ------------------------------------------------------------------------------
//
// The fuller comparison: each side's cold figure is the median of `kSideBySideRuns` whole-process
// runs, the two sides' runs alternating so that a change in the machine's load falls on both; the
// warm figure is a median too (not the best); and each side's peak resident size is taken from its
// runs (wait4's ru_maxrss, the process and the children it waited for). A run forked from this
// process starts at this process's resident size, so the benchmark keeps small while it runs them.
inline constexpr int kSideBySideRuns = 5;

// One whole process: wall seconds, processor seconds (user and system, its waited-for children
// included) and peak resident size (KiB). On a loaded machine the processor time moves less than
// the wall time.
struct ProcessRun {
  double seconds;
  double cpu_seconds;
  long peak_kib;
};
// Runs the program `argv` (the first word a path, or a name looked up on PATH; no shell) with no
// input and its output thrown away; nothing when it did not exit 0.
std::optional<ProcessRun> run_measured(const std::vector<std::string>& argv);

struct Side {
  std::optional<double> cold_s;      // median whole process
  double cold_spread = 0;            // the slowest of those runs over the fastest
  std::optional<double> cold_cpu_s;  // median processor time of those runs
  std::optional<double> warm_s;      // median in-process
  std::optional<long> peak_kib;      // median of the cold runs' peaks
};

// Cold figures of both sides from `runs` alternating runs of each (the peer first). `check`, when
// given, is called after each run with whether it was ours, and a false answer fails that side (a
// run that left its output missing or wrong cannot pass for a fast one). The sides' figures are
// left empty when one of their runs fails.
void cold_side_by_side(const std::vector<std::string>& peer_argv, const std::vector<std::string>& ours_argv,
                       Side& peer, Side& ours, const std::function<bool(bool ours)>& check = {},
                       int runs = kSideBySideRuns);

// Prints each figure of both sides with their ratios, one line each (a goal of 0 is not printed):
//   "<what>, cold (whole process, median of 5 alternating; spread x1.10 peer, x1.20 ours): peer <ms>;
//    ours <ms>; ratio x<r> (goal x<g>)"
//   "<what>, cold processor time (median): peer <ms>; ours <ms>; ratio x<r>"
//   "<what>, warm (in-process, median of 5): peer <ms>; ours <ms>; ratio x<r> (goal x<g>)"
//   "<what>, peak memory: peer <MiB>; ours <MiB>; ours/peer <r> (goal at most <m>)"
void report_side_by_side(const std::string& what, const Side& peer, const Side& ours, double cold_goal,
                         double warm_goal, double memory_goal);

// A benchmark program's main: `<program> --cold ARGS...` runs `cold(ARGS)` once, our side of a
// cold figure, and exits with its status; any other command line runs the benchmarks.
int main(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& cold);

// The best wall time of `runs` calls, in seconds.
double best_of(const std::function<void()>& f, int runs = 3);
// The best processor time (user and system, this process) of `runs` calls, in seconds. On a shared
// machine it moves less than the wall time.
double best_cpu_of(const std::function<void()>& f, int runs = 3);

// A scratch file holding `content` for a peer to read; removed when it goes out of scope.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& content);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // Empty when the file could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A scratch directory for a program's output files; removed with its contents when it goes out of
// scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  // Removes what the directory holds, so that files of an earlier run cannot pass for a new one's.
  void clear() const;

 private:
  std::string path_;
};

}  // namespace bench
