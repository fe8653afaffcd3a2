// The reports of a run: the results report as JSON and the HTML page of the results.
//
// Contract
// - results.json: {"job": {name, class, argv, directory, testbed_file, start, end, elapsed,
//   result, error}, "summary": {verdict: count of the scripts' direct children (common setup,
//   testcases, common cleanup) of every task}, "tasks": [{id, result, results: the results tree}]}
//   with the trees as `kadret::to_value` gives them, indented by two blanks.
// - The HTML page is one file that needs nothing else: its style is inside it and it runs no
//   script. It shows the job record, the summary, each task's results tree (every node's verdict,
//   uid and whole reason, tracebacks folded), and the task log (the devices' dialogue in it), open
//   and foldable. Every text from the run is escaped, so a uid or reason holding markup shows as
//   text.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "dyn/value.hpp"
#include "tolvar/lonsa/runtime.hpp"

namespace tolvar::lonsa {

struct RunRecord {
  std::string name, job_class, directory, testbed_file;
  std::vector<std::string> argv;
  double start = 0, end = 0;
  kadret::Result::Code result = kadret::Result::Code::Passed;
  std::string error;            // the job's own error and its traceback, or empty
  std::string interrupted;      // "interrupted by SIGINT" when the job was asked to stop, or empty
  std::span<const Task> tasks;  // the runtime's tasks: a run's results are held once
};

// Writes the results report to `path` (all or nothing), as the language's json.dump(report,
// indent=2) writes it, without holding the report whole.
void write_report(const RunRecord& run, const std::string& path);
std::string html_page(const RunRecord& run, const std::string& task_log);

// The verdict of the whole run: the tasks' verdicts rolled up, errored when the job failed, passed
// when there is nothing at all.
kadret::Result::Code run_result(const std::vector<Task>& tasks, bool job_failed);

// The local time of `seconds` since the epoch in a strftime `format`.
std::string local_time(double seconds, const char* format);

// Counts of the scripts' direct children per verdict, over all tasks, in the verdicts' order.
std::vector<std::pair<kadret::Result::Code, int>> summary(std::span<const Task> tasks);

}  // namespace tolvar::lonsa
