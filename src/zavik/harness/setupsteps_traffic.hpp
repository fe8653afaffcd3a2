// The traffic steps of a harness job's common setup and cleanup (part of the module
// `zavik.harness.setupsteps`): start traffic on every traffic generator of the testbed and check it
// for loss, save and compare its traffic profile, and stop it again.
//
// The steps are written against what they need of the engine (`Section`, `Step`), of the test
// script (`Options`), of the testbed (the generators, in the testbed's order) and of the traffic
// files (`TrafficFiles`), so the engine's step functions only bind these.
//
// Contract
// - Per generator, each operation runs as one named step whose verdict is one result call; a
//   failed step ends the section. Only ZavikTgnError is caught around an operation; any other
//   error leaves the step.
// - A generator that the mapping datafile does not list is skipped on its own (a log line says
//   so) and the others are still handled; the section is skipped only when no generator was
//   handled at all.
// - Every option has a default (`traffic_option_defaults`), so a job that does not set one runs.
// - Each generator saves its own traffic profile, "golden_traffic_profile_<name>" in the run
//   directory, and is compared with its own golden profile (see `golden_profile_for`); one without
//   a golden profile has its comparison skipped and the others are still compared.
// - The stop step tries every generator: a failed step of one generator does not keep the next
//   one from being stopped (a generator that cannot be connected has no further steps); the
//   section then fails.
// - A profile that could not be saved (the generator gave no table) fails its step.
// - The Tcl family reads `tgn_keys` (skipping the section when the script has none) and keeps its
//   entries as the generators' settings, never as their fields.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {
class Module;
}
#include "zavik/harness/tgn.hpp"
#include "zavik/harness/tgn_tcl.hpp"

namespace zavik::harness::traffic {

// A step of the running section. Every result call ends the step: it never returns.
class Step {
 public:
  virtual ~Step() = default;
  [[noreturn]] virtual void passed(const std::string& text) = 0;
  [[noreturn]] virtual void failed(const std::string& reason,
                                   const dyn::Value& from_exception = dyn::Value()) = 0;
  [[noreturn]] virtual void passx(const std::string& text,
                                  const dyn::Value& from_exception = dyn::Value()) = 0;
};

// The running section (common setup or cleanup) and its steps. Result calls end the section.
class Section {
 public:
  virtual ~Section() = default;
  [[noreturn]] virtual void skipped(const std::string& text) = 0;
  [[noreturn]] virtual void failed(const std::string& text,
                                   const dyn::Value& from_exception = dyn::Value()) = 0;
  [[noreturn]] virtual void passed(const std::string& text) = 0;
  // Runs `body` as a new step named `title`; a step that fails ends the section, unless
  // `continue_`: then the section goes on and the failure counts in its verdict. Whether the step
  // passed (passx counts as passed).
  virtual bool start_step(const std::string& title, const std::function<void(Step&)>& body,
                          bool continue_ = false) = 0;
};

// The test script's settings as the steps read them: its attribute, else the option's default.
class Options {
 public:
  // The script's attribute `name`, or nullopt when it has none.
  using Lookup = std::function<std::optional<dyn::Value>(std::string_view name)>;
  explicit Options(Lookup lookup) : lookup_(std::move(lookup)) {}

  // The attribute, else its default; AttributeError for a setting with neither.
  dyn::Value get(std::string_view name) const;
  bool truthy(std::string_view name) const;
  // Whether the script has the attribute itself.
  bool has(std::string_view name) const { return lookup_(name).has_value(); }

 private:
  Lookup lookup_;
};

// The traffic options and their defaults: switches off, times in seconds.
const std::vector<std::pair<std::string, dyn::Value>>& traffic_option_defaults();

// The traffic profile and stream data files (written and read by the profiling utilities).
struct TrafficFiles {
  // Writes `profile` as the file `name` in the run directory; the path, or nullopt when nothing
  // was written (no table).
  std::function<std::optional<std::string>(const std::optional<StreamsTable>& profile,
                                           const std::string& name)>
      pickle_traffic;
  // Reads a golden profile (a file, or a directory with `<BRANCH>/golden_traffic_profile`).
  std::function<StreamsTable(const std::string& path)> unpickle_traffic;
  // Reads a traffic streams data file, copying it into the run directory as `copy_file`.yaml.
  std::function<dyn::Value(const std::string& path, bool copy, const std::string& copy_file)>
      unpickle_stream_data;
};

// The profiling utilities' traffic files, reached by name through the module catalog: the module
// `profile_module` offers `pickle_traffic`, `unpickle_traffic` and `unpickle_stream_data`, and
// `table_class` ("module.Class") is the bordered text table they write and read (`field_names`,
// `add_row(row)`, `rows`). Nothing is looked up before a file is written or read.
TrafficFiles module_traffic_files(std::string profile_module = "zavik.utils.profile",
                                  std::string table_class = "zavik.utils.texttable.TextTable");

// What one traffic step function works on.
struct TrafficRun {
  Section& section;
  const Options& options;
  // The testbed's devices of type tgn, in the testbed's order.
  std::vector<TrafficGenerator*> generators;
  TrafficFiles files = {};
};

void initialize_traffic(TrafficRun& run);
void profile_traffic(TrafficRun& run);
void stop_traffic(TrafficRun& run);

// What one Tcl family step function works on: the script's `url`, `tgn_keys`, `mapping_data` and
// `config_data`, the generators, and the wait between the steps.
struct TclRun {
  Section& section;
  const Options& options;
  std::vector<TclGenerator*> generators;
  Sleeper sleep = sleep_seconds;
};

// Starts traffic on every generator that `tgn_keys` enables: connection under the mapping's
// context, configuration, traffic learning, routing, address resolution, traffic start, rate
// samples and the loss check.
void initialize_traffic_tcl(TclRun& run);
// Stops the traffic of every connected generator unless `tgn_keys` keeps it running. A generator
// that cannot be stopped does not keep the others from being stopped; the section then fails.
void stop_traffic_tcl(TclRun& run);

// The `tgn_keys` settings and their defaults, which a script's `tgn_keys` overrides.
const std::vector<std::pair<std::string, dyn::Value>>& tgn_keys_defaults();

// ---- the engine's objects ----

// The running section and its step container as the engine hands them to a step function (its
// `self` and `steps`): the section's verdicts `skipped`, `failed` and `passed`, the container's
// `start(name, body)`, and a step's `passed`, `failed` and `passx`, each of which ends what it is
// called on by raising.
class EngineSection : public Section {
 public:
  EngineSection(dyn::Value section, dyn::Value steps)
      : section_(std::move(section)), steps_(std::move(steps)) {}
  [[noreturn]] void skipped(const std::string& text) override;
  [[noreturn]] void failed(const std::string& text, const dyn::Value& from_exception) override;
  [[noreturn]] void passed(const std::string& text) override;
  bool start_step(const std::string& title, const std::function<void(Step&)>& body, bool continue_) override;

 private:
  dyn::Value section_, steps_;
};

// The test script's settings: the attributes of the section's parent.
Options script_options(const dyn::Value& section);

// The engine's step functions `(self, testbed, steps)`: the testbed's traffic generators reached
// through their HTTP connection `tgn`, the script's settings and the given traffic files.
void run_traffic_step(void (*step_function)(TrafficRun&), const dyn::Value& self, const dyn::Value& testbed,
                      const dyn::Value& steps, const TrafficFiles& files,
                      const Sleeper& sleeper = sleep_seconds);
void run_tcl_traffic_step(void (*step_function)(TclRun&), const dyn::Value& self, const dyn::Value& testbed,
                          const dyn::Value& steps, const Sleeper& sleeper = sleep_seconds);

// Adds the five traffic step functions `(self, testbed, steps)` to `m` (the module of the harness
// steps): initialize_traffic, profile_traffic, stop_traffic, initialize_traffic_tcl and
// stop_traffic_tcl.
void add_traffic_steps(dyn::Module& m, Sleeper sleeper = sleep_seconds,
                       TrafficFiles files = module_traffic_files());

// The file name under which a generator's traffic profile is saved.
std::string saved_profile_name(const std::string& device_name);

// The golden profile to compare generator `device_name` with, given the option's path:
// - a file: that file, for every generator;
// - a directory holding "golden_traffic_profile_<name>", directly or under the directory named by
//   the environment variable BRANCH: that file;
// - a directory holding no generator's profile: the directory itself, read by branch
//   (`<BRANCH>/golden_traffic_profile`);
// - a directory holding other generators' profiles but not this one's: nullopt, no golden profile.
std::optional<std::string> golden_profile_for(const std::string& path, const std::string& device_name);

}  // namespace zavik::harness::traffic
