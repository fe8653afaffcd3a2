// The configuration snapshot checks: a snapshot of every device's configuration in the common
// setup, and a fresh one in the common cleanup compared with it.
#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/harness/setupsteps_internal.hpp"
#include "zavik/utils/diff.hpp"
#include "zavik/utils/summary.hpp"

namespace zavik::harness::setupsteps {

using dyn::Value;
using utils::Summary;

namespace {

// Both the real snapshot and the "N/A" record of a device without a snapshot command carry this
// message, so the summary alone does not tell them apart.
constexpr const char* kSaved = "Successfully saved configuration snapshot";

// The lines every comparison leaves out: plain keys of feature objects, and configuration lines
// that change by themselves (headers, time stamps).
const std::vector<const char*> kExcluded{
    "device",
    "maker",
    "diff_ignore",
    "callables",
    "(Current configuration.*)",
    "(.*Load for.*)",
    "(.*[t|T]ime source.*)",
    R"((^[Wed|Thu|Fri|Sat|Sun|Mon|Tue]+ +[Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec]+ +\d{1,2} +\d{1,2}:\d{1,2}:\d{1,2}[\.]\d{1,3} +[A-Z]{3}))"};

// The command that shows the device's configuration, found by walking the sdk lookup down to
// ConfigureSnapshotCommand, calling it and reading its `command`. The result may be empty, which
// configure_snapshot takes to mean that the device has no such command.
Value snapshot_command(const Value& device) {
  Value sdk(dyn::import_module("zavik.libs.sdk"));
  // The lookup is built for this one device, so the class at the end of the path can differ from
  // device to device.
  Value node(abstract::Lookup::from_device(device, {{"sdk", sdk}}));
  for (const char* step :
       {"sdk", "libs", "abstracted_libs", "configure_snapshot_command", "ConfigureSnapshotCommand"})
    node = dyn::getattr(node, step);
  return dyn::getattr(dyn::call(node), "command");
}

// asynchronous_configure_snapshot(device, configs)
Value configure_snapshot(dyn::Args& a) {
  // Runs in a worker process, once per device. It puts one record under the device's name:
  // `config` on success, `config_snapshot_failed` on failure, and `summary_msg` in both cases.
  // Readers test whether the failure key is present, not its value.
  Value device = a[0], configs = a[1];
  auto record = dyn::Dict::make();
  // The record is stored while still empty and filled through the same handle afterwards, so each
  // return path below hands back `configs` with the record in it.
  dyn::setitem(configs, dyn::getattr(device, "name"), Value(record));
  Value command = snapshot_command(device);
  if (!dyn::truthy(command)) {
    // A string in place of a parsed Config marks that there is nothing to compare; compare()
    // recognises it by its type and gives None.
    record->set(Value("config"), Value("N/A"));
    record->set(Value("summary_msg"), Value(kSaved));
    return configs;
  }
  // A failure of the command or of the parsing becomes a flag in the record, so one bad device
  // does not take the other devices' snapshots down with it. The command lookup above is outside
  // this block and still raises.
  try {
    Value output = dyn::call_method(device, "execute", {command});
    Value config = dyn::call(Value(dyn::import_module("zavik.utils.config")->get("Config")), {output});
    dyn::call_method(config, "tree");
    record->set(Value("config"), config);
    record->set(Value("summary_msg"), Value(kSaved));
  } catch (const dyn::Exception&) {
    record->set(Value("config_snapshot_failed"), Value(true));
    record->set(Value("summary_msg"), Value("Failed to save configuration snapshot"));
  }
  return configs;
}

// The records of the devices' snapshots, taken at once in worker processes, in device order.
std::vector<Value> snapshots(const std::vector<Value>& devices) {
  // With no device to handle, no worker is started and the callers' loops simply do nothing.
  if (devices.empty()) return {};
  // The function is fetched from the module by name at call time, so what runs is whatever the
  // module holds under that name.
  Value target = dyn::getattr(Value(dyn::import_module(kModule)), "asynchronous_configure_snapshot");
  // Each worker fills its own copy of the empty `configs` dictionary, because it runs in a
  // separate process. The records therefore come back through the return values; the dictionary
  // passed here stays empty in this process.
  Value results =
      parallel_call(target, {{"device", Value(dyn::Tuple::make(devices))},
                             {"ckwargs", dyn::dict({{Value("configs"), Value(dyn::Dict::make())}})}});
  return dyn::iterate(results);
}

// Turns the `devices` argument into a list of names: a string is split, any other iterable is
// taken item by item. None, an empty string and an empty list all give no names, which
// check_config reads as "every mapped device".
std::vector<Value> selection_of(const Value& devices) {
  if (!dyn::truthy(devices)) return {};
  if (!devices.is_str()) return dyn::iterate(devices);
  std::vector<Value> names;
  // Split on the comma alone: blanks around a name stay part of it.
  const std::string& text = devices.as_str();
  // For "R1,R2" the first pass finds the comma at 2, adds "R1" and restarts at 3; the second finds
  // none, adds "R2" and stops. "R1," adds "R1" and then an empty name, which check_config rejects
  // unless the testbed has a device of that name.
  for (std::size_t start = 0;;) {
    std::size_t comma = text.find(',', start);
    names.push_back(
        Value(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// check_config(self, testbed, testscript, steps, devices=None)
Value check_config(dyn::Args& a) {
  Value self = a[0], testbed = a[1], testscript = a[2];
  log().info(
      "Take a snapshot of the configuration of each device. In the Common Cleanup, the same process will be "
      "done "
      "to make sure no extra configuration remains on the devices");
  log().info("For more information visit Zavik check_config section " + dyn::str(harness_value(self, "url")) +
             "/harness/user/gettingstarted.html#check-config");
  auto lines = dyn::Dict::make();
  // The dictionary is attached to the section before it is filled; the lines set below appear in
  // it because both names refer to the same object.
  dyn::setattr(self, "check_config_summary", Value(lines));
  std::vector<Value> names = selection_of(a[4]);
  std::vector<Value> selected, selected_names;
  Value known = dyn::getattr(testbed, "devices");
  for (const Value& name : names) {
    // The names are checked before the first snapshot, so one unknown name ends the step without
    // touching a device.
    if (!dyn::contains(known, name)) throw dyn::ValueError("'" + dyn::str(name) + "' is not a valid device");
    selected.push_back(dyn::getitem(known, name));
    selected_names.push_back(dyn::getattr(selected.back(), "name"));
  }
  std::vector<Value> devices;
  for (const Value& key : sorted_keys(dyn::getitem(harness_value(self, "mapping_data"), Value("devices")))) {
    Value device = device_of(testbed, key);
    // The match is made on the device objects, not on the text of the names given.
    bool chosen = names.empty() || std::find(selected.begin(), selected.end(), device) != selected.end();
    if (!chosen)
      lines->set(key, Value("Skipped configuration check, device is not in the provided devices list: '" +
                            dyn::join_str(selected_names, ", ") + "'"));
    // This comes second on purpose: for a traffic generator that is also absent from the list, it
    // replaces the line set just above.
    if (excluded(device))
      lines->set(key, Value("Skipped configuration check, subsection is not supported for TGN devices"));
    if (chosen && !excluded(device)) devices.push_back(device);
  }
  auto configs = dyn::Dict::make();
  bool failed = false;
  // Each result maps device names to records, so the inner loop needs no knowledge of which worker
  // took which device.
  for (const Value& result : snapshots(devices)) {
    for (const Value& name : dyn::iterate(result)) {
      Value record = dyn::getitem(result, name);
      Value message = dyn::getitem(record, Value("summary_msg"));
      if (dyn::contains(record, Value("config_snapshot_failed"))) {
        // Wrapping the message in a list marks the line as an error; the summary loop below picks
        // the "error" level from that type alone.
        lines->set(name, dyn::list({message}));
        failed = true;
      } else {
        lines->set(name, message);
        // Only devices with a snapshot enter `configs`. The common cleanup takes its devices from
        // there, so a device that failed here is not compared later.
        configs->set(name, dyn::getitem(record, Value("config")));
      }
    }
  }
  // Stored before any result call, since errored() ends the section: the snapshots that did
  // succeed still reach check_post_config, whose `configs` argument is filled from this parameter.
  dyn::setitem(dyn::getattr(testscript, "parameters"), Value("configs"), Value(configs));
  auto summary = std::make_shared<Summary>("Check config Summary", kSummaryWidth);
  for (auto [key, line] : lines->items()) {
    if (auto* l = line.as<dyn::List>())
      summary->summarize_section(dyn::str(l->items.at(0)), key, "error");
    else
      summary->summarize_section(dyn::str(line), key);
  }
  summary->print();
  log().info("\n");
  if (failed)
    section_of(self).errored(Value(
        "Issue while taking configuration snapshot on one of the devices, check summary table for details"));
  return Value();
}

// The comparison of one device's two snapshots: its Diff, or None when they could not be compared
// (logged with the reason).
Value compare(const Value& self, const Value& name, const Value& before, const Value& after) {
  // A fresh list is built on each call, so the datafile's additional patterns under
  // `exclude_config_check` do not pile up in the shared constant.
  auto exclude = dyn::List::make();
  for (const char* e : kExcluded) exclude->append(Value(e));
  Value data = harness_value(self, "config_data");
  if (dyn::contains(data, Value("exclude_config_check")))
    for (const Value& e : dyn::iterate(dyn::getitem(data, Value("exclude_config_check")))) exclude->append(e);
  std::string message = "Could not diff configuration for device '" + dyn::str(name) + "'";
  // A string stands for "N/A", meaning one of the two sides has no parsed configuration.
  if (before.is_str() || after.is_str()) {
    log().warning(message);
    return Value();
  }
  auto diff = utils::Diff::make(before, after, Value(), Value(exclude));
  try {
    diff->findDiff();
  } catch (const dyn::Exception&) {
    log().exception(message);
    return Value();
  }
  // The Diff is returned even when it holds no differences; the caller tells changed from
  // unchanged by the length of diffs().
  return Value(diff);
}

// check_post_config(self, testbed, testscript, steps, configs)
Value check_post_config(dyn::Args& a) {
  Value self = a[0], testbed = a[1], testscript = a[2], configs = a[4];
  log().info(
      "Verify if the devices' configuration has been modified within the run. A new snapshot is taken and is "
      "compared with the one taken in Common Setup");
  log().info("For more information visit Zavik check_config section " + dyn::str(harness_value(self, "url")) +
             "/harness/user/gettingstarted.html#check-config");
  // An empty dictionary is skipped as well as None, which covers a common setup in which no
  // snapshot succeeded.
  if (!dyn::truthy(configs))
    section_of(self).skipped(Value("No initial configuration was taken in Common Setup"));
  auto summary = std::make_shared<Summary>("Check Post configuration Summary", kSummaryWidth);
  std::vector<Value> devices;
  for (const Value& key : sorted_keys(configs)) {
    Value device = device_of(testbed, key);
    if (excluded(device))
      summary->summarize_section("Verify configuration snapshot is not supported for TGN device", key);
    else
      devices.push_back(device);
  }
  auto post_configs = dyn::Dict::make();
  bool cleanup_failed = false;
  for (const Value& result : snapshots(devices)) {
    for (const Value& name : dyn::iterate(result)) {
      Value record = dyn::getitem(result, name);
      if (dyn::contains(record, Value("config_snapshot_failed"))) {
        summary->summarize_section(dyn::str(dyn::getitem(record, Value("summary_msg"))), name, "error");
        // The failure is only remembered here, so that the remaining devices are still compared
        // before the section gets its result.
        cleanup_failed = true;
      } else {
        post_configs->set(name, dyn::getitem(record, Value("config")));
      }
    }
  }
  dyn::setitem(dyn::getattr(testscript, "parameters"), Value("post_configs"), Value(post_configs));
  std::vector<std::pair<Value, Value>> changed;
  std::vector<Value> unchanged, not_compared;
  // Sorts each device of the common setup into one of three groups, or reports it at once when it
  // has no fresh snapshot. A device whose fresh snapshot failed gets two summary lines, the
  // failure above and this one.
  for (const Value& name : dyn::iterate(configs)) {
    if (!post_configs->contains(name)) {
      summary->summarize_section(cleanup_failed
                                     ? "Configuration snapshot was taken in Common Setup but failed while "
                                       "taking in the Common Cleanup"
                                     : "Configuration snapshot was taken in Common Setup but no snapshot "
                                       "was taken in the Common Cleanup",
                                 name, "error");
      continue;
    }
    Value diff = compare(self, name, dyn::getitem(configs, name), post_configs->get(name));
    if (diff.is_none())
      not_compared.push_back(name);
    else if (dyn::len(Value(diff.as<utils::Diff>()->diffs())))
      changed.emplace_back(name, diff);
    else
      unchanged.push_back(name);
  }
  // Only the names are compared: the second half of the pair is a Diff, which plays no part in the
  // order.
  std::sort(changed.begin(), changed.end(),
            [](const auto& x, const auto& y) { return dyn::less(x.first, y.first); });
  std::sort(unchanged.begin(), unchanged.end(),
            [](const Value& x, const Value& y) { return dyn::less(x, y); });
  for (const auto& [name, diff] : changed) summary->summarize_profile(name, diff, false, false);
  for (const Value& name : unchanged) summary->summarize_profile(name, Value(), false, false);
  // A device whose snapshots could not be compared proves nothing: the check cannot pass for it.
  for (const Value& name : not_compared)
    summary->summarize_section("The configuration could not be compared", name, "error");
  summary->print();
  log().info("\n");
  // Each result call ends the section, so the order of these tests is the order of severity. With
  // one changed device and another whose fresh snapshot failed, the section fails and passx is not
  // reached.
  if (!changed.empty())
    section_of(self).failed(
        Value("Comparison of Configuration in Common Setup and Common Cleanup has been modified.  Check "
              "the summary "
              "table for more details"));
  if (!not_compared.empty())
    section_of(self).failed(Value(
        "The configuration of one of the devices could not be compared, check summary table for details"));
  if (cleanup_failed)
    section_of(self).passx(
        Value("Post configuration snapshot is missing for one of the devices but a snapshot was taken in "
              "the Common "
              "Setup, Check summary table for details"));
  return Value();
}

}  // namespace

// The last argument is true for a step that discovery may bind and false for a helper. The
// parameter lists fix the positions the functions read through a[0], a[1] and so on, so the two
// must change together. snapshots() looks up the helper by the exact name registered here.
void add_config_check_steps(dyn::Module& m) {
  add_function(m, "asynchronous_configure_snapshot", {{"device"}, {"configs"}}, configure_snapshot,
               "Use asynchronous execution when taking configuration snapshots", false);
  add_function(m, "check_config", {{"self"}, {"testbed"}, {"testscript"}, {"steps"}, {"devices", Value()}},
               check_config, "Take snapshot of configuration for each devices", true);
  // `configs` defaults to None: when the common setup took no snapshot (it ended before, or had no
  // snapshot step), the step says so rather than failing on the missing argument.
  add_function(m, "check_post_config",
               {{"self"}, {"testbed"}, {"testscript"}, {"steps"}, {"configs", Value()}}, check_post_config,
               "Verify the configuration for the devices has not changed", true);
}

}  // namespace zavik::harness::setupsteps
