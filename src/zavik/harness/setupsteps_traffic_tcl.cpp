// The Tcl family of traffic steps: generators set up through `tgn_keys` and the mapping datafile,
// connected under the mapping's context and driven through the Tcl library.
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "tolvar/banner.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"
#include "zavik/harness/setupsteps_traffic_internal.hpp"

namespace zavik::harness::traffic {

using dyn::Value;

namespace {

using namespace detail;

constexpr const char* kNoGenerator = "No traffic generator devices has been found in the testbed.";

// A setting of the script's `tgn_keys`, else its default.
Value tgn_key(const Options& o, const std::string& key) {
  // Presence decides here, not truth, so a key set to false or 0 in `tgn_keys` still beats its
  // default. When `tgn_keys` is not a dictionary, the lookup goes straight to the defaults.
  if (auto* d = o.get("tgn_keys").as<dyn::Dict>(); d && d->find(Value(key))) return d->get(Value(key));
  for (const auto& [name, fallback] : tgn_keys_defaults())
    if (name == key) return fallback;
  // Only a name found in neither place gets here, so a new setting read through this function
  // needs a row in tgn_keys_defaults(), or scripts that leave it out raise a KeyError.
  throw dyn::KeyError(Value(key));
}

// The mapping datafile's entry for the device; none when the script has no mapping datafile or it
// does not list the device.
Value mapping_entry(const Options& o, const std::string& name) {
  // Callers test the result only with is_none(), so a device listed with a none entry is treated
  // like one that is not listed.
  if (!o.has("mapping_data")) return Value();
  Value devices = dyn::getitem(o.get("mapping_data"), Value("devices"));
  return dyn::contains(devices, Value(name)) ? dyn::getitem(devices, Value(name)) : Value();
}

// The defaults, then every `tgn_keys` entry, become the device's settings.
void copy_tgn_keys(const Options& o, TclGenerator& dev) {
  // The defaults go in first so that the script's values overwrite them: with
  // `tgn_routing_threshold` 30 in `tgn_keys`, the device ends up with 30 instead of 10. Keys that
  // have no default are copied as well.
  for (const auto& [name, fallback] : tgn_keys_defaults()) dev.set_setting(name, fallback);
  if (auto* keys = o.get("tgn_keys").as<dyn::Dict>())
    for (auto [key, value] : keys->items()) dev.set_setting(dyn::str(key), value);
}

// One operation of the Tcl family as a step: the failure text goes by position.
void tcl_step(Section& section, const std::string& title, const std::function<void()>& op,
              const std::string& failure, const std::string& success, bool tolerated = false) {
  // The operation runs inside the step, but only a ZavikTgnError becomes the failure text; other
  // exceptions pass through this function.
  section.start_step(title, [&](Step& step) {
    if (auto e = tgn_error_of(op)) {
      // There is no else, so this relies on passx() not returning; a tolerated error would
      // otherwise go on to failed().
      if (tolerated) step.passx(failure, Value(e));
      step.failed(failure, Value(e));
    }
    step.passed(success);
  });
}

// The configuration to load, from the configuration datafile; none when the device skips it.
Value tcl_configuration(TclRun& run, TclGenerator& dev) {
  // This runs outside any step, so skipped() and failed() below act on the section itself, before
  // a connection is tried.
  const Options& o = run.options;
  const std::string d = dev.name();
  if (dyn::truthy(dev.setting("tgn_skip_configuration"))) {
    info(
        tolvar::banner(named("User has elected to skip loading configuration on TGN '{0}'.\n"
                             "Continuing execution assuming that TGN '{0}' has been correctly\n"
                             "configured by user prior to launching Zavik.",
                             d)));
    return Value();
  }
  if (!o.has("config_data") || !dyn::truthy(o.get("config_data")))
    run.section.skipped("Device configuration datafile not provided.");
  Value devices = dyn::getitem(o.get("config_data"), Value("devices"));
  if (!dyn::contains(devices, Value(d)))
    run.section.skipped(named("TGN '{}' information not found in configuration datafile", d));
  Value entries = dyn::getitem(devices, Value(d));
  // Exactly one entry gets past this check, which is what makes front() below valid.
  if (dyn::len(entries) != 1)
    run.section.failed(named(
        "Multiple configuration files found for TGN '{}'. Only single configuration file loading supported.",
        d));
  // The single entry is taken whatever its key is: {"file1": {"config": "a.cfg"}} gives "a.cfg".
  // An empty config comes back as none, the same as when loading is skipped.
  Value config = dyn::getitem(dyn::getitem(entries, dyn::iterate(entries).front()), Value("config"));
  return dyn::truthy(config) ? config : Value();
}

// Takes one mapped generator from its settings through connection, learning, routing and traffic
// to the loss check. The steps share `connection` and depend on each other's order: rates are
// sampled only after traffic has started and settled, and loss is checked last, after the
// reference rates are collected.
void tcl_start_steps(TclRun& run, TclGenerator& dev, const Value& entry) {
  const std::string d = dev.name();
  // The context names both the connection alias and the key to look up in the mapping: context
  // "tcl" with mapping {"tcl": "api"} connects with alias "tcl" via "api".
  std::string alias = dyn::str(dyn::getitem(entry, Value("context")));
  std::string via = dyn::str(dyn::getitem(dyn::getitem(entry, Value("mapping")), Value(alias)));
  // Must come before the dev.setting() reads below and in tcl_configuration(), which would
  // otherwise miss the script's values.
  copy_tgn_keys(run.options, dev);
  bool skip_configuration = dyn::truthy(dev.setting("tgn_skip_configuration"));
  Value configuration = tcl_configuration(run, dev);
  // Only the connect step's operation sets this pointer, and the later operations use it without a
  // null check, so control must not get past a failed connect.
  TclTrafficConnection* connection = nullptr;
  tcl_step(
      run.section,
      named(skip_configuration ? "Connect to TGN '{}'" : "Connect to TGN '{}' and load configuration", d),
      [&] {
        dev.connect(via, alias, configuration);
        connection = &dev.connection(alias);
      },
      named("Aborting subsection: Unable to connect to TGN '{}'", d), "Successfully connected to TGN " + d);
  tcl_step(
      run.section, named("Learn traffic configuration on TGN '{}'", d),
      [&] { connection->learn_traffic_streams(); },
      named("Aborting subsection: Unable to learn traffic configuration on TGN '{}'", d),
      "Successfully learnt traffic configuration on TGN " + d);
  tcl_step(
      run.section, named("Start routing engine on TGN '{}'", d), [&] { connection->start_routing(); },
      named("Aborting subsection: Unable to start routing engine on TGN '{}'", d),
      named("Successfully started routing engine on TGN '{}'", d));
  // The pause lies between two steps, so it belongs to neither; with the default it is 10 seconds.
  info("Waiting " + dyn::str(dev.setting("tgn_routing_threshold")) +
       " seconds after starting TGN routing engine.");
  run.sleep(seconds_of(dev.setting("tgn_routing_threshold"), "tgn_routing_threshold"));

  // The final `true` marks this as the one tolerated step of the sequence: a ZavikTgnError here
  // ends in passx() with a warning, and the run goes on to start traffic.
  tcl_step(
      run.section, named("Initialize TGN ARP, ND, PIM on TGN '{}'", d),
      [&] { connection->initialize_tgn_ArpNdPim(); },
      named("Warning - Unable to initialize ARP, ND, PIM on TGN {} - continuing execution", d),
      named("Successfully initialized ARP, ND, PIM on TGN '{}'", d), true);
  tcl_step(
      run.section, named("Start TGN traffic on TGN '{}'", d), [&] { connection->start_traffic(); },
      named("Aborting subsection: Unable to start traffic on TGN '{}'", d),
      named("Successfully started traffic on TGN '{}'", d));
  // Rates read before this wait could come from traffic that is still ramping up, so the first
  // sample must stay behind it.
  info("Waiting " + dyn::str(dev.setting("tgn_first_sample_threshold")) +
       " seconds after starting traffic for steady state to be reached");
  run.sleep(seconds_of(dev.setting("tgn_first_sample_threshold"), "tgn_first_sample_threshold"));
  tcl_step(
      run.section, named("Collecting first sample of traffic rates on TGN '{}'", d),
      [&] { connection->get_current_packet_rate(true); },
      named("Aborting subsection: Unable to colled first sample of traffic rates on TGN '{}'", d),
      named("Successfully collected first sample of traffic rates on TGN '{}'", d));
  tcl_step(
      run.section, named("Collect reference traffic rates on TGN '{}'", d),
      [&] { connection->get_reference_packet_rate(); },
      named("Aborting subsection: Unable to collect reference traffic rates on TGN '{}'", d),
      named("Successfully collected reference traffic rates on TGN '{}'", d));
  // The tolerance is only put into the title here, "... tolerance: 5% on TGN ..." by default;
  // check_traffic_loss() is called without it.
  std::string title = "Validate traffic loss (if any) is within expected tolerance: " +
                      dyn::str(dev.setting("tgn_traffic_loss_tolerance_percentage")) + "% on TGN '" + d + "'";
  tcl_step(
      run.section, title, [&] { connection->check_traffic_loss(); },
      named("Aborting subsection: Unexpected traffic loss is observed on TGN '{}'", d),
      named("Successfully validated traffic loss is within expected tolerance on TGN '{}'", d));
}

// The opening of the Tcl family, and the skip of a script without `tgn_keys`.
void tcl_opening(TclRun& run, const std::string& first_line) {
  // Both entry points call this before they read a setting, so a script without `tgn_keys` is
  // skipped even though every setting has a default.
  info(first_line);
  info(pointer_line(run.options));
  if (!run.options.has("tgn_keys")) run.section.skipped("TGN arguments not configured.");
}

}  // namespace

// An unmapped generator is only logged during the loop, and the section is skipped at the end if
// none was mapped. With A unmapped and B mapped, A is logged, B is set up and no skip follows.
void initialize_traffic_tcl(TclRun& run) {
  tcl_opening(run, "Starts the traffic");
  // Read from the script rather than the device, because the devices get their settings only
  // later, in tcl_start_steps().
  if (!dyn::truthy(tgn_key(run.options, "tgn_enable")))
    run.section.skipped("Traffic not enabled; 'tgn_enable' is set to False");
  std::string last_skip;
  bool handled = false;
  for (TclGenerator* dev : run.generators) {
    Value entry = mapping_entry(run.options, dev->name());
    if (entry.is_none()) {
      last_skip = named("TGN '{}' information not found in mapping datafile", dev->name());
      info(last_skip);
      continue;
    }
    handled = true;
    tcl_start_steps(run, *dev, entry);
  }
  // Must stay ahead of the next check: with no generators `handled` is false too, and `last_skip`
  // would be empty.
  if (run.generators.empty()) run.section.skipped(kNoGenerator);
  if (!handled) run.section.skipped(last_skip);
}

// Tries every connected generator before it reports, so an error on one does not leave the others
// running. Generators that are unmapped or not connected only leave a skip reason, used when no
// stop was attempted.
void stop_traffic_tcl(TclRun& run) {
  tcl_opening(run, "Stops the traffic");
  std::string last_skip;
  bool stopped_any = false;
  dyn::Ref<dyn::BaseException> first_error;
  for (TclGenerator* dev : run.generators) {
    Value entry = mapping_entry(run.options, dev->name());
    if (entry.is_none()) {
      last_skip = named("TGN '{}' information not found in mapping datafile", dev->name());
    } else if (!dev->is_connected()) {
      last_skip = named("TGN '{}' not connected.", dev->name());
    } else {
      // Uses the same context alias under which tcl_start_steps() connected the device.
      TclTrafficConnection& connection = dev->connection(dyn::str(dyn::getitem(entry, Value("context"))));
      // Checked only once a connected generator turns up, so with none connected the reported
      // reason is the last generator's own. The value is the same for each generator, so the skip
      // comes before any traffic has been stopped.
      if (!dyn::truthy(tgn_key(run.options, "tgn_disable_traffic_post_execution")))
        run.section.skipped("User has elected *NOT* to stop traffic after Zavik execution completes.");
      info("Stopping traffic");
      dyn::Ref<dyn::BaseException> e = tgn_error_of([&] { connection.stop_traffic(); });
      if (e) {
        log().error("%s", {Value(e)});
        // Each error is logged, but only the first is kept for the section's result.
        if (!first_error) first_error = e;
      }
      // Set after a failed attempt too: it records that a stop was tried, and `first_error`
      // carries the failure.
      stopped_any = true;
      continue;
    }
    info(last_skip);
  }
  if (run.generators.empty()) run.section.skipped(kNoGenerator);
  if (first_error) run.section.failed("Unable to stop traffic after Zavik execution.", Value(first_error));
  if (!stopped_any) run.section.skipped(last_skip);
}

// Serves both as the fallback for tgn_key() and as the base that copy_tgn_keys() lays on each
// device. The list is built once and lives until the process ends, so the returned reference stays
// valid. Thresholds are in seconds and the loss tolerance in percent.
const std::vector<std::pair<std::string, Value>>& tgn_keys_defaults() {
  static const std::vector<std::pair<std::string, Value>> defaults{
      {"tgn_enable", false},
      {"tgn_skip_configuration", false},
      {"tgn_routing_threshold", 10},
      {"tgn_first_sample_threshold", 10},
      {"tgn_traffic_loss_tolerance_percentage", 5},
      {"tgn_disable_traffic_post_execution", true},
  };
  return defaults;
}

}  // namespace zavik::harness::traffic
