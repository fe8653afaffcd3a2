// The job runner: runs one job in a run directory of its own, with a task log, a results report
// and, when asked, an HTML page of the results.
//
// Contract
// - There is one run-time object per process, `runtime()` (the module attribute
//   `tolvar.lonsa.runtime`). `runtime.main(argv, configuration)` runs one job and returns the exit
//   status: 0 when the job ran and every task's script ended passed, passx or skipped (a job that
//   ran no task included), 1 otherwise.
// - The job is a component of `configuration`, {"components": {"job": {"class": "a.b.C"}}}: a
//   dotted path resolved only through the module catalog to a class whose objects are `Job`s
//   (job.hpp); without one, the runner's own `tolvar.lonsa.job.Job`, which runs a job module.
// - Each `main` makes `runtime.parser` afresh: the runner's options (`--testbed-file FILE`,
//   `--loglevel LEVEL`, `--html-logs DIR`, `--runinfo-dir DIR`, `-h/--help`), then the job's. Its
//   prog is the words that started the runner ("tolvar run job", "zavik run"), read off the
//   process's argument vector.
// - Words after "--" in `argv` are the job's scripts' own options: the runner does not parse them,
//   and while the job runs the process's argument list (cmdline/argv.hpp) is the program followed by
//   those words alone; the list is put back at the end of `main`.
// - `-h`/`--help` anywhere in `argv` (before "--") calls `runtime.print_help`, the replaceable help printer
//   (null: the runner's own, `print_help_default`), and returns 0 without running anything. Other
//   words are parsed strictly: a usage error is the parser's SystemExit(2).
// - Before anything is written, the testbed file is loaded and the job prepares itself (job.hpp);
//   an error there leaves `main` as it is, with no run directory made.
// - The run directory is "{runinfo}/{job name}.{YYYY-MM-DD_HH-MM-SS}" (a "-2", "-3" ... suffix
//   when taken), made fresh; `runtime.directory` holds its path from then on. It receives
//   "TaskLog.txt" (every log record of the run, and the devices' dialogue: log/tasklog.hpp),
//   "results.json" (the report: job record, summary, each task's results tree) and "results.txt"
//   (the results trees as printed). With `--html-logs DIR`, the page "{DIR}/{run directory
//   name}.html" shows the same results and log, and needs nothing beside it.
// - The directories the run writes into (`--runinfo-dir`, `--html-logs`) are made and checked
//   before the run directory is: one that cannot be written is an OSError of `main`, and nothing
//   runs. A report that cannot be written at the end all the same (the disk full) leaves the
//   results trees and the verdict printed, says which file was not written, and makes the status 1.
// - An error of the job is logged with its traceback and reported as the job's error; the report
//   is written all the same and the status is 1.
// - While the job runs, a SIGINT or SIGTERM asks it to stop (dyn::children::StopRequests): what the
//   job started is ended, the section running ends aborted and the rest is not run (blocked), as
//   the engine says (kadret/engine.hpp); a job's next task does not start. The reports are written
//   as usual, each through a temporary file and a rename, with the job's verdict aborted, the task
//   log saying it was interrupted, and `main` returns 128 + the signal's number (130, 143). A
//   second signal ends the process at once.
// - At the end the results trees, the job's verdict, the job's `notes` ("Note: {text}", one line
//   each) and where the files went are shown on standard output and kept in the task log.
// - During a run the root logger's handlers are the console (standard output) and the task log, at
//   `--loglevel`, and the devices' dialogue (the logger "tolvar.topology.device") goes to the task
//   log; what was there before is put back at the end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dyn/object.hpp"
#include "tolvar/kadret/engine.hpp"
#include "tolvar/kadret/report.hpp"

namespace tolvar::cli {
class ArgumentParser;
class Namespace;
}  // namespace tolvar::cli

namespace dyn {
class Module;
}

namespace tolvar::lonsa {

class Job;
struct RunRecord;

// One script run of a job, with its results.
struct Task {
  std::string id;  // "Task-1", ...
  kadret::ResultNode results;
};

// In the dynamic world: `parser`, `directory`, `testbed`, `args` and `job` read as below and cannot
// be written; `print_help` reads as a function and is replaced by any callable (None: the
// runner's own again); `main(argv, configuration)` is a member of the class.
class Runtime : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Runtime();

  dyn::Ref<cli::ArgumentParser> parser;
  // The help printer the runner calls; null for the runner's own. A replacement that wants the
  // runner's text calls `print_help_default`, never the printer it replaced.
  std::function<void()> print_help;
  // The runner's own help: the usage and options of `parser`, on standard output.
  void print_help_default();

  int main(const std::vector<std::string>& argv, const dyn::Value& configuration);

  // Of the run in progress (or the last one): the run directory, the testbed (None without
  // `--testbed-file`), the parsed options, the job and its tasks so far.
  std::string directory;
  dyn::Value testbed;
  dyn::Ref<cli::Namespace> args;
  dyn::Ref<Job> job;
  std::vector<Task> tasks;
  // What the job asks the end of the run to repeat: the final report shows each text after the
  // job's verdict.
  std::vector<std::string> notes;

  // Runs `script` through the engine as the job's next task; the runner's testbed is the script's
  // `testbed` parameter unless the script already has one. Returns the script's verdict.
  kadret::Result::Code run_task(kadret::TestScript& script, const kadret::RunOptions& options = {});

 private:
  void reset_parser(const std::vector<std::string>& argv);
  // Runs the job and fills the record's end, tasks, verdict, error and interruption.
  void run_job(RunRecord& record);
};

// The process's run-time object.
Runtime& runtime();

// Fills the module `tolvar.lonsa` (its attribute `runtime`).
void init_lonsa_module(dyn::Module& m);

}  // namespace tolvar::lonsa
