/*
 * Connects the runner to a job module and lets that module run test scripts as tasks. For a
 * ModuleJob the order is configure_parser, prepare, run: the parsed `job` option names the module,
 * prepare loads its `main`, and run calls it with the runtime. That `main` can call the module
 * function `run`, which makes a script and gives it to Runtime::run_task.
 */
#include "tolvar/lonsa/job.hpp"

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/kadret/script.hpp"
#include "tolvar/lonsa/runtime.hpp"

namespace tolvar::lonsa {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.lonsa.job";

bool declared(const cli::ArgumentParser& parser, std::string_view dest) {
  for (const cli::Action& a : parser.actions())
    if (a.dest == dest) return true;
  return false;
}

// `run(testscript, runtime=None, **parameters)`: one task of the running job.
Value run_member(dyn::Args& a) {
  // Without a runtime argument the task goes to the current one from runtime().
  Runtime* rt = a[1].is_none() ? &runtime() : dyn::self_as<Runtime>(a[1]);
  Value script = make_testscript(a[0], a[2]);
  return kadret::result_of(rt->run_task(*script.as<kadret::TestScript>()));
}

}  // namespace

dyn::Class* Job::class_object() {
  static dyn::Class* c = dyn::Class::builtin("BaseJob", kModule, {dyn::Object::class_object()});
  return c;
}
dyn::Class* ModuleJob::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Job", kModule, {Job::class_object()},
                                             [] { return std::make_shared<ModuleJob>(); });
  return c;
}

void Job::configure_parser(cli::ArgumentParser&) {}
void Job::prepare(Runtime&) {}

std::string ModuleJob::name() const {
  // "jobs.night.smoke" gives "smoke". With no dot, rfind returns npos and adding 1 wraps to 0, so
  // the whole name is kept.
  return module_name_.substr(module_name_.rfind('.') + 1);
}

void ModuleJob::configure_parser(cli::ArgumentParser& parser) {
  // A parser that already has a `job` option is left as it is, so no second one is added.
  if (!declared(parser, "job"))
    parser.add_argument({"job"}, {.help = "the job to run: the dotted name of a registered job module"});
}

void ModuleJob::prepare(Runtime& runtime) {
  module_name_ = dyn::str(dyn::getattr(Value(runtime.args), "job"));
  // Kept for run, which therefore relies on prepare having succeeded first.
  main_ = dyn::getattr(Value(dyn::import_module(module_name_)), "main");
  if (!dyn::callable(main_))
    throw dyn::TypeError("the job module " + module_name_ + " has no callable 'main'");
}

void ModuleJob::run(Runtime& runtime) {
  dyn::call(main_, {runtime.self()});
}

Value make_testscript(const Value& testscript, const Value& parameters) {
  // An existing script is handed back itself, with the extra parameters set over its own of the
  // same name; None or anything else that is not a dict adds nothing.
  if (auto* given = testscript.as<kadret::TestScript>()) {
    if (auto* extra = parameters.as<dyn::Dict>())
      for (const Value& k : extra->keys()) given->parameters().set(k, extra->getitem(k));
    return testscript;
  }
  if (!testscript.is_str())
    throw dyn::TypeError("testscript must be a test script or a module name, not '" +
                         dyn::type_name(testscript) + "'");
  return Value(kadret::TestScript::make(testscript.as_str(), parameters));
}

void init_job_module(dyn::Module& m) {
  m.set("BaseJob", Job::class_object()->self());
  m.set("Job", ModuleJob::class_object()->self());
  auto f = dyn::Function::make(
      "run",
      {{"testscript"}, {"runtime", Value()}, {"parameters", std::nullopt, dyn::Param::Kind::VarKeyword}},
      run_member);
  f->set_module(kModule).set_doc(
      "Runs a test script as the next task of the running job; returns its result.");
  m.set("run", Value(f));
}

}  // namespace tolvar::lonsa
