// Runs a peer implementation (a python3 snippet) on the same data and reports its time, so a
// benchmark run shows both sides at once.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace bench {

// Runs `python3 -c script`; the script prints the seconds one operation took on its last line.
// Nothing when python3 or a module it imports is missing.
std::optional<double> python_seconds(const std::string& script);

// Prints "peer <what>: <ms> ms; ours: <ms> ms; ratio x<r> (goal x<goal>)".
void report(const std::string& what, std::optional<double> peer_s, double ours_s, double goal_ratio);

// The best wall time of `runs` calls, in seconds.
double best_of(const std::function<void()>& f, int runs = 3);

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

}  // namespace bench
