// The traffic steps bound to what surrounds them: the profiling utilities' traffic files and the
// engine's section, steps and step functions, all reached by name.
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/result.hpp"
#include "tolvar/kadret/sections.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"

namespace zavik::harness::traffic {

using dyn::Value;

// ---- the profiling utilities' files ----

namespace {

// Imports the module and reads the member at each call; nothing is kept between calls, so a bad
// module or member name shows up only when a file operation runs.
Value module_member(const std::string& module, const std::string& name) {
  return dyn::getattr(Value(dyn::import_module(module)), name);
}

// "a.b.C": the member C of the module a.b.
Value dotted_member(const std::string& dotted) {
  // Splits at the last dot: "zavik.utils.texttable.TextTable" gives the module
  // "zavik.utils.texttable" and the member "TextTable". Without the check below, a name with no
  // dot would be used whole as both module and member.
  std::size_t dot = dotted.rfind('.');
  if (dot == std::string::npos) throw dyn::ValueError("not a dotted name: " + dotted);
  return module_member(dotted.substr(0, dot), dotted.substr(dot + 1));
}

Value text_list_value(const std::vector<std::string>& items) {
  auto list = dyn::List::make();
  for (const std::string& s : items) list->items.emplace_back(s);
  return Value(list);
}

std::vector<std::string> texts_of_value(const Value& v) {
  std::vector<std::string> out;
  for (const Value& item : dyn::iterate(v)) out.push_back(dyn::str(item));
  return out;
}

}  // namespace

TrafficFiles module_traffic_files(std::string profile_module, std::string table_class) {
  TrafficFiles f;
  // The lambdas copy the names they need, because the returned TrafficFiles outlives this
  // function's parameters.
  f.pickle_traffic = [profile_module, table_class](const std::optional<StreamsTable>& profile,
                                                   const std::string& name) -> std::optional<std::string> {
    // With no profile the table stays a default Value and is still handed to `pickle_traffic`,
    // which decides whether anything is written; a None path then reaches the caller as nullopt.
    Value table;
    if (profile) {
      table = dyn::call(dotted_member(table_class));
      dyn::setattr(table, "field_names", text_list_value(profile->columns));
      for (const auto& row : profile->rows) dyn::call_method(table, "add_row", {text_list_value(row)});
    }
    Value path = dyn::call(module_member(profile_module, "pickle_traffic"), {table},
                           {{"tgn_profile_name", Value(name)}});
    return path.is_none() ? std::nullopt : std::optional(dyn::str(path));
  };
  f.unpickle_traffic = [profile_module](const std::string& path) {
    Value table = dyn::call(module_member(profile_module, "unpickle_traffic"), {Value(path)});
    // Column names and cells all pass through `dyn::str`, so a cell holding the number 5 comes
    // back as the text "5". Row lengths are not checked against the columns.
    StreamsTable t{texts_of_value(dyn::getattr(table, "field_names")), {}};
    for (const Value& row : dyn::iterate(dyn::getattr(table, "rows"))) t.rows.push_back(texts_of_value(row));
    return t;
  };
  f.unpickle_stream_data = [profile_module](const std::string& path, bool copy,
                                            const std::string& copy_file) {
    return dyn::call(module_member(profile_module, "unpickle_stream_data"), {Value(path)},
                     {{"copy", Value(copy)}, {"copy_file", Value(copy_file)}});
  };
  return f;
}

// ---- the engine's objects ----

namespace {

// A step of the engine, as the body of `steps.start` receives it.
class EngineStep : public Step {
 public:
  // Keeps a reference into the engine's step, not a Value of its own, so this wrapper must not
  // outlive that step. `start_step` builds it inside the callback, for the length of one body.
  explicit EngineStep(const Value& step) : step_(tolvar::kadret::section_of(step)) {}
  [[noreturn]] void passed(const std::string& text) override { step_.passed(Value(text)); }
  [[noreturn]] void failed(const std::string& reason, const Value& from_exception) override {
    step_.failed(Value(reason), from_exception);
  }
  [[noreturn]] void passx(const std::string& text, const Value& from_exception) override {
    step_.passx(Value(text), from_exception);
  }

 private:
  tolvar::kadret::Section& step_;
};

}  // namespace

void EngineSection::skipped(const std::string& text) {
  tolvar::kadret::section_of(section_).skipped(Value(text));
}

// This override declares no default for `from_exception`; the one-argument form works only through
// a `Section` reference, as `TrafficRun` and `TclRun` hold it.
void EngineSection::failed(const std::string& text, const Value& from_exception) {
  tolvar::kadret::section_of(section_).failed(Value(text), from_exception);
}

void EngineSection::passed(const std::string& text) {
  tolvar::kadret::section_of(section_).passed(Value(text));
}

bool EngineSection::start_step(const std::string& title, const std::function<void(Step&)>& body,
                               bool continue_) {
  // `body` is captured by reference, which holds because `start` is called before this function
  // returns; the callable must not be kept for later use. A result call in `body` raises through
  // this function into the engine, so the plain return is reached only when the body gives no
  // verdict.
  Value run_body(dyn::Function::raw("traffic_step", [&body](dyn::Args& args, dyn::Kwargs&) {
    EngineStep step(args.at(0));
    body(step);
    return Value();
  }));
  Value step = dyn::call_method(steps_, "start", {Value(title), run_body}, {{"continue_", Value(continue_)}});
  // The outcome is read back from the step object once `start` has returned. Any result text other
  // than "passed" or "passx" gives false, which matters to callers that set `continue_`.
  std::string result = dyn::str(dyn::getattr(step, "result"));
  return result == "passed" || result == "passx";
}

Options script_options(const Value& section) {
  Value script = dyn::getattr(section, "parent");
  // The lookup holds its own copy of `script` and reads the attribute anew each time, so a value
  // set during the run is seen by the next read. An attribute that exists but is None is returned
  // as it is, not as nullopt.
  return Options([script](std::string_view name) -> std::optional<Value> {
    if (!dyn::hasattr(script, name)) return std::nullopt;
    return dyn::getattr(script, name);
  });
}

void run_traffic_step(void (*step_function)(TrafficRun&), const Value& self, const Value& testbed,
                      const Value& steps, const TrafficFiles& files, const Sleeper& sleeper) {
  // `devices` owns the wrappers and `generators` only points at them; the unique_ptr keeps each
  // address fixed while the vector grows. New wrappers are built for each step function, so state
  // held in a wrapper itself does not carry over to the next one.
  std::vector<std::unique_ptr<TgnDevice>> devices;
  std::vector<TrafficGenerator*> generators;
  for (const Value& device : traffic_generator_devices(testbed)) {
    devices.push_back(std::make_unique<TgnDevice>(device, sleeper));
    generators.push_back(devices.back().get());
  }
  EngineSection section(self, steps);
  Options options = script_options(self);
  // `run` refers to the local section and options, so both must stay alive until `step_function`
  // ends, by returning or by a verdict that raises.
  TrafficRun run{section, options, generators, files};
  step_function(run);
}

void run_tcl_traffic_step(void (*step_function)(TclRun&), const Value& self, const Value& testbed,
                          const Value& steps, const Sleeper& sleeper) {
  std::vector<std::unique_ptr<TclTgnDevice>> devices;
  std::vector<TclGenerator*> generators;
  for (const Value& device : traffic_generator_devices(testbed)) {
    // Unlike `TgnDevice`, this wrapper takes no sleeper; the wait is passed in the `TclRun`
    // instead.
    devices.push_back(std::make_unique<TclTgnDevice>(device));
    generators.push_back(devices.back().get());
  }
  EngineSection section(self, steps);
  Options options = script_options(self);
  TclRun run{section, options, generators, sleeper};
  step_function(run);
}

void add_traffic_steps(dyn::Module& m, Sleeper sleeper, TrafficFiles files) {
  // Marked as subsections, so that a subsection datafile can name them like the other steps.
  auto add = [&m](const char* name, std::function<Value(dyn::Args&)> body) {
    auto f = dyn::Function::make(name, {{"self"}, {"testbed"}, {"steps"}}, std::move(body));
    f->set_qualname(name).set_module(m.name());
    // The module gets the value returned by `mark_section`, not the bare function.
    m.set(name, tolvar::kadret::mark_section(Value(f), tolvar::kadret::Subsection::class_object()));
  };
  auto options_step = [&](const char* name, void (*step)(TrafficRun&)) {
    // The step pointer, sleeper and files are copied into the function, since the module keeps it
    // after `add_traffic_steps` has returned. The arguments follow the declared order: self,
    // testbed, steps.
    add(name, [step, sleeper, files](dyn::Args& a) {
      run_traffic_step(step, a[0], a[1], a[2], files, sleeper);
      return Value();
    });
  };
  auto tcl_step_function = [&](const char* name, void (*step)(TclRun&)) {
    add(name, [step, sleeper](dyn::Args& a) {
      run_tcl_traffic_step(step, a[0], a[1], a[2], sleeper);
      return Value();
    });
  };
  options_step("initialize_traffic", initialize_traffic);
  options_step("profile_traffic", profile_traffic);
  options_step("stop_traffic", stop_traffic);
  tcl_step_function("initialize_traffic_tcl", initialize_traffic_tcl);
  tcl_step_function("stop_traffic_tcl", stop_traffic_tcl);
}

}  // namespace zavik::harness::traffic
