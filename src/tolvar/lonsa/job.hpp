// Jobs: what the runner runs. A job declares its options, prepares itself before the run directory
// is made, then runs its tasks (one test script each) through `Runtime::run_task`.
//
// Contract
// - `Job` is the base of every job class; the runner makes a job by calling its class with no
//   argument, so a job class is a dyn class whose objects are C++ `Job`s.
// - `configure_parser` declares the job's options on the runner's fresh parser.
// - `prepare` checks the parsed options and loads what the job needs; its errors reach the caller of
//   `runtime.main` and no run directory is made.
// - `run` runs the job's tasks; an error it raises is the job's error (runtime.hpp).
// - `name()` names the run directory: a text without '/' ("..", "." and "" are refused).
// - The runner's own job class `tolvar.lonsa.job.Job` runs a job module: its one positional
//   option `job` is the dotted name of a module of the module catalog whose `main(runtime)` runs the
//   tasks, typically with `tolvar.lonsa.job.run(testscript, runtime=None, **parameters)`; the run
//   directory is named after the module's last part. A name that is not in the catalog is an
//   error of `prepare` ("No module named 'x'"): nothing is ever loaded from a path.
#pragma once

#include <string>

#include "dyn/object.hpp"

namespace tolvar::cli {
class ArgumentParser;
}

namespace dyn {
class Module;
}

namespace tolvar::lonsa {

class Runtime;

class Job : public dyn::Object {
  DYN_CLASS_DECL
 public:
  virtual std::string name() const = 0;
  virtual void configure_parser(cli::ArgumentParser& parser);
  virtual void prepare(Runtime& runtime);
  virtual void run(Runtime& runtime) = 0;
};

// The runner's own job: a job module's `main(runtime)`.
class ModuleJob : public Job {
  DYN_CLASS_DECL
 public:
  std::string name() const override;
  void configure_parser(cli::ArgumentParser& parser) override;
  void prepare(Runtime& runtime) override;
  void run(Runtime& runtime) override;

 private:
  std::string module_name_;
  dyn::Value main_;
};

// The test script a task runs: a TestScript object as it is, or the dotted name of a script module
// of the catalog, with `parameters` (a mapping or None) as its own.
dyn::Value make_testscript(const dyn::Value& testscript, const dyn::Value& parameters);

// Fills the module `tolvar.lonsa.job`: `Job` (the module job's class) and `run`.
void init_job_module(dyn::Module& m);

}  // namespace tolvar::lonsa
