#include "zavik/harness/setupsteps_traffic.hpp"

#include <cstdlib>
#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "tolvar/banner.hpp"
#include "zavik/harness/exceptions.hpp"

namespace zavik::harness::traffic {

using dyn::Value;

namespace {

namespace fs = std::filesystem;

constexpr const char* kNotInMapping = "Traffic generator devices not specified in --devices";

dyn::logging::Logger& log() {
  static const dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("zavik.harness.setupsteps");
  return *logger;
}

void info(const std::string& text) {
  log().info("%s", {Value(text)});
}

// `text` with every "{}" replaced by the device's name.
std::string named(std::string_view text, const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "{}") == 0) {
      out += name;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Runs `op`; the ZavikTgnError it raised, if any. Result calls are made outside, so that a step's
// own ending is never taken for an operation's failure.
template <class F>
dyn::Ref<dyn::BaseException> tgn_error_of(F&& op) {
  try {
    op();
  } catch (const ZavikTgnError& e) {
    return e.clone();
  }
  return nullptr;
}

// The user-guide pointer; the url goes in unchanged.
std::string pointer_line(const Options& options) {
  return "For more information visit Zavik traffic section " + dyn::str(options.get("url")) +
         "/userguide/harness/user/traffic.html";
}

// A table's rows as the log shows them, one line each.
std::string table_text(const StreamsTable& table) {
  std::string out;
  auto line = [&out](const std::vector<std::string>& cells) {
    out += out.empty() ? "|" : "\n|";
    for (const std::string& c : cells) out += " " + c + " |";
  };
  line(table.columns);
  for (const auto& row : table.rows) line(row);
  return out;
}

std::string skip_text(const std::string& option) {
  return "SKIP: '" + option + "' set to True.";
}

// The opening lines, the selection of the generators and the mapping check of the options family;
// `each` runs the steps of one generator.
void for_each_generator(TrafficRun& run, const std::string& first_line,
                        const std::function<void(TrafficGenerator&)>& each) {
  info(first_line);
  info(pointer_line(run.options));
  if (run.generators.empty()) run.section.skipped("Traffic generator devices not found in testbed YAML");
  Value devices = dyn::getitem(run.options.get("mapping_data"), Value("devices"));
  bool handled = false;
  for (TrafficGenerator* dev : run.generators) {
    if (!dyn::contains(devices, Value(dev->name()))) {
      info(kNotInMapping);
      info(named("Skipped traffic generator device '{}'", dev->name()));
      continue;
    }
    handled = true;
    each(*dev);
  }
  if (!handled) run.section.skipped(kNotInMapping);
}

bool connection_step(TrafficRun& run, TrafficGenerator& dev, bool continue_ = false) {
  return run.section.start_step(
      named("Connect to traffic generator device '{}'", dev.name()),
      [&](Step& step) {
        if (auto e = tgn_error_of([&] { dev.connect(); }))
          step.failed(named("Error while connecting to traffic generator device '{}'", dev.name()), Value(e));
        step.passed(named("Successfully connected to traffic generator device '{}'", dev.name()));
      },
      continue_);
}

// One switchable operation as a step: the title, its switch, the operation, and its texts.
struct SubStep {
  const char* title;
  const char* switch_option;  // null: always runs
  const char* failure;
  const char* success;
};

bool sub_step(TrafficRun& run, TrafficGenerator& dev, const SubStep& s, const std::function<void()>& op,
              bool continue_ = false) {
  return run.section.start_step(
      named(s.title, dev.name()),
      [&](Step& step) {
        if (s.switch_option && run.options.truthy(s.switch_option)) step.passed(skip_text(s.switch_option));
        if (auto e = tgn_error_of(op)) step.failed(named(s.failure, dev.name()), Value(e));
        step.passed(named(s.success, dev.name()));
      },
      continue_);
}

// ---- initialize_traffic ----

void configuration_step(TrafficRun& run, TrafficGenerator& dev) {
  const Options& o = run.options;
  run.section.start_step(
      named("Load configuration and assign ports on traffic generator device '{}'", dev.name()),
      [&](Step& step) {
        if (o.truthy("tgn_disable_load_configuration"))
          step.passed(skip_text("tgn_disable_load_configuration"));
        if (!o.has("config_data") || !dyn::truthy(o.get("config_data")))
          run.section.skipped(
              "Argument 'config_datafile' is not provided in the jobfile or the command line arguments.");
        Value devices = dyn::getitem(o.get("config_data"), Value("devices"));
        if (!dyn::contains(devices, Value(dev.name())))
          run.section.skipped(
              named("Device '{}' configuration information not provided in config_datafile", dev.name()));
        Value configurations = dyn::getitem(devices, Value(dev.name()));
        if (dyn::len(configurations) != 1)
          run.section.failed(
              named("Multiple configuration files found for device '{}'\nOnly single configuration file "
                    "loading is supported",
                    dev.name()));
        Value first = dyn::iterate(configurations).front();
        Value config_file = dyn::getitem(dyn::getitem(configurations, first), Value("config"));
        if (auto e = tgn_error_of(
                [&] { dev.load_configuration(config_file, o.get("tgn_load_configuration_time")); }))
          step.failed(
              named("Error while loading static configuration file onto traffic generator device '{}'",
                    dev.name()),
              Value(e));
        info(named("Successfully loaded static configuration file onto traffic generator device '{}'",
                   dev.name()));
        if (o.truthy("tgn_disable_assign_ports")) step.passed(skip_text("tgn_disable_assign_ports"));
        if (auto e = tgn_error_of([&] { dev.assign_ports(o.get("tgn_assign_ports_time")); }))
          step.failed(named("Error while assigning physical ports to virtual ports in configuration on "
                            "traffic generator "
                            "device '{}'",
                            dev.name()),
                      Value(e));
        info(
            named("Successfully assigned physical ports to virtual ports in configuration on traffic "
                  "generator device '{}'",
                  dev.name()));
        step.passed(
            named("Successfully loaded static configuration file onto traffic generator device '{}' and "
                  "assigned ports",
                  dev.name()));
      });
}

void regeneration_step(TrafficRun& run, TrafficGenerator& dev) {
  run.section.start_step(
      named("Regenerate traffic streams on traffic generator device '{}'", dev.name()), [&](Step& step) {
        if (run.options.truthy("tgn_disable_regenerate_traffic"))
          step.passed(skip_text("tgn_disable_regenerate_traffic"));
        std::vector<std::string> traffic_items;
        if (auto e = tgn_error_of([&] { traffic_items = dev.get_traffic_stream_names(); }))
          step.failed(
              named("Error while getting all traffic streams configured on traffic generator device '{}'",
                    dev.name()),
              Value(e));
        if (auto e = tgn_error_of([&] {
              dev.generate_traffic_streams(traffic_items, run.options.get("tgn_regenerate_traffic_time"));
            }))
          step.failed(
              named("Error while regenerating traffic items on traffic generator device '{}'", dev.name()),
              Value(e));
        step.passed(named("Successfully regenerated all traffic streams on traffic generator device '{}'",
                          dev.name()));
      });
}

// ARP and NS, each half with its own switch; one verdict for both.
void address_resolution_step(TrafficRun& run, TrafficGenerator& dev) {
  const Options& o = run.options;
  run.section.start_step(
      named("Send ARP/NS packet from traffic generator device '{}'", dev.name()), [&](Step& step) {
        if (o.truthy("tgn_disable_send_arp")) {
          info(skip_text("tgn_disable_send_arp"));
        } else {
          if (auto e = tgn_error_of([&] { dev.send_arp(o.get("tgn_arp_wait_time")); }))
            step.failed(named("Error while sending ARP from traffic generator device '{}'", dev.name()),
                        Value(e));
          info(named("Successfully sent ARP from traffic generator device '{}'", dev.name()));
        }
        if (o.truthy("tgn_disable_send_ns")) {
          info(skip_text("tgn_disable_send_ns"));
        } else {
          if (auto e = tgn_error_of([&] { dev.send_ns(o.get("tgn_ns_wait_time")); }))
            step.failed(named("Error while sending NS packet from traffic generator device '{}'", dev.name()),
                        Value(e));
          info(named("Successfully sent NS packet from traffic generator device '{}'", dev.name()));
        }
        step.passed(named("Successfully sent ARP/NS packet from traffic generator device '{}", dev.name()));
      });
}

void statistics_view_step(TrafficRun& run, TrafficGenerator& dev) {
  const Options& o = run.options;
  sub_step(run, dev,
           {"Create custom traffic items view 'ZAVIK' on traffic generator '{}'", nullptr,
            "Unable to created custom traffic items view 'ZAVIK' on traffic generator device '{}'",
            "Successfully created custom traffic items view 'ZAVIK'on traffic generator device '{}'"},
           [&] {
             dev.create_zavik_statistics_view(
                 o.get("tgn_view_create_interval"), o.get("tgn_view_create_iteration"),
                 o.get("tgn_disable_tracking_filter"), o.get("tgn_disable_port_pair_filter"));
           });
}

// Reads the traffic streams data file, logs the streams it lists and warns about each one that
// the generator does not have. Errors of reading it leave the step.
Value read_stream_data(TrafficRun& run, TrafficGenerator& dev) {
  Value data = run.files.unpickle_stream_data(dyn::str(run.options.get("tgn_traffic_streams_data")), true,
                                              "initialize_traffic_stream_data");
  Value streams = dyn::getitem(data, Value("traffic_streams"));
  info("User has provided outage/tolerance values for the following streams:");
  std::vector<Value> names = dyn::iterate(streams);
  for (const Value& name : names) info("-> " + dyn::str(name));
  for (const Value& name : names) {
    std::vector<std::string> configured = dev.get_traffic_stream_names();
    if (std::find(configured.begin(), configured.end(), dyn::str(name)) == configured.end())
      log().error("%s",
                  {Value(named("WARNING: Traffic item '{}' was not found in configuration but provided in "
                               "traffic streams YAML",
                               dyn::str(name)))});
  }
  return data;
}

void loss_check_step(TrafficRun& run, TrafficGenerator& dev) {
  const Options& o = run.options;
  run.section.start_step(
      named("Verify traffic loss (if any) within expected tolerance on traffic generator device '{}'",
            dev.name()),
      [&](Step& step) {
        if (o.truthy("tgn_disable_check_traffic_loss"))
          step.passed(skip_text("tgn_disable_check_traffic_loss"));
        info(tolvar::banner("Checking for traffic outage/loss on all configured traffic streams"));
        Value streams_dict(dyn::Dict::make());
        if (o.truthy("tgn_traffic_streams_data")) streams_dict = read_stream_data(run, dev);
        dyn::Ref<dyn::BaseException> e = tgn_error_of([&] {
          dev.check_traffic_loss(o.get("tgn_traffic_outage_tolerance"), o.get("tgn_traffic_loss_tolerance"),
                                 o.get("tgn_traffic_rate_tolerance"), o.get("tgn_stabilization_iteration"),
                                 o.get("tgn_stabilization_interval"), o.get("tgn_check_traffic_streams"),
                                 streams_dict);
        });
        if (e) {
          log().error("%s", {Value(e)});
          step.failed("Traffic outage/loss observed for configured traffic streams.", Value(e));
        }
        step.passed("Traffic outage/loss is within expected thresholds for all traffic streams.");
      });
}

void start_steps(TrafficRun& run, TrafficGenerator& dev) {
  const Options& o = run.options;
  connection_step(run, dev);
  configuration_step(run, dev);
  sub_step(run, dev,
           {"Start protocols on traffic generator device '{}'", "tgn_disable_start_protocols",
            "Error while starting all protocols on traffic generator device '{}'",
            "Successfully started all protocols on traffic generator device '{}'"},
           [&] { dev.start_all_protocols(o.get("tgn_protocols_convergence_time")); });
  regeneration_step(run, dev);
  sub_step(run, dev,
           {"Apply L2/L3 traffic on traffic generator device '{}'", "tgn_disable_apply_traffic",
            "Error while applying L2/L3 traffic on traffic generator device '{}'",
            "Successfully applied L2/L3 traffic on traffic generator device '{}'"},
           [&] { dev.apply_traffic(o.get("tgn_apply_traffic_time")); });
  address_resolution_step(run, dev);
  sub_step(run, dev,
           {"Start L2/L3 traffic on traffic generator device '{}'", "tgn_disable_start_traffic",
            "Unable to start L2/L3 traffic on traffic generator device '{}'",
            "Successfully started L2/L3 traffic on traffic generator device '{}'"},
           [&] { dev.start_traffic(o.get("tgn_steady_state_convergence_time")); });
  sub_step(run, dev,
           {"Clear all traffic, port, protocol statistics on traffic generator device '{}'",
            "tgn_disable_clear_statistics", "Error while clear statistics on traffic generator device '{}'",
            "Successfully cleared statistics on traffic generator device '{}'"},
           [&] { dev.clear_statistics(o.get("tgn_clear_stats_time")); });
  statistics_view_step(run, dev);
  loss_check_step(run, dev);
}

// ---- profile_traffic ----

void save_profile_step(TrafficRun& run, TrafficGenerator& dev, std::optional<StreamsTable>& profile) {
  const Options& o = run.options;
  run.section.start_step(
      named("Create and save traffic profile of configured streams on traffic generator device '{}'",
            dev.name()),
      [&](Step& step) {
        if (auto e = tgn_error_of([&] {
              profile = dev.create_traffic_streams_table(
                  Value(true), o.get("tgn_disable_profile_clear_stats"), o.get("tgn_clear_stats_time"));
            }))
          step.failed(
              named("Error while creating snapshot profile of traffic stream configured on traffic generator "
                    "device '{}'",
                    dev.name()),
              Value(e));
        info(
            named("Successfully created snapshot profile of traffic streams configured on traffic generator "
                  "device '{}'",
                  dev.name()));
        std::optional<std::string> path;
        dyn::Ref<dyn::BaseException> error;
        try {
          path = run.files.pickle_traffic(profile, saved_profile_name(dev.name()));
        } catch (const dyn::Exception& e) {
          error = e.clone();
        }
        // A profile that is no table writes nothing: that is no save.
        if (!error && !path)
          error = ZavikTgnError(
                      named("Traffic generator device '{}' gave no traffic profile table: nothing was saved",
                            dev.name()))
                      .clone();
        if (error) step.failed("Error while saving golden traffic profile to runtime logs", Value(error));
        step.passed("Saved traffic profile to runtime logs");
      });
}

void compare_profile_step(TrafficRun& run, TrafficGenerator& dev, const StreamsTable& profile) {
  const Options& o = run.options;
  run.section.start_step(
      named("Compare current traffic profile to golden traffic profile for traffic generator device '{}",
            dev.name()),
      [&](Step& step) {
        if (!o.truthy("tgn_golden_profile")) step.passed("SKIP: 'tgn_golden_profile' not provided.");
        std::optional<std::string> golden_path =
            golden_profile_for(dyn::str(o.get("tgn_golden_profile")), dev.name());
        if (!golden_path)
          step.passed(named("SKIP: no golden traffic profile for traffic generator device '{}'", dev.name()));
        info(tolvar::banner("User Provided Golden Traffic Profile"));
        StreamsTable golden;
        dyn::Ref<dyn::BaseException> error;
        try {
          golden = run.files.unpickle_traffic(*golden_path);
        } catch (const dyn::Exception& e) {
          error = e.clone();
        }
        if (error)
          step.failed("Error while unpacking golden traffic profile into table format", Value(error));
        info(table_text(golden));
        if (auto e = tgn_error_of([&] {
              dev.compare_traffic_profile(profile, golden, o.get("tgn_profile_traffic_loss_tolerance"),
                                          o.get("tgn_profile_rate_loss_tolerance"));
            })) {
          log().error("%s", {Value(e)});
          step.failed("Unexpected differences while comparing current traffic to golden traffic profile");
        }
        step.passed("Verified key, values between current traffic profile and golden traffic profile match");
      });
}

// ---- the Tcl family ----

constexpr const char* kNoGenerator = "No traffic generator devices has been found in the testbed.";

// A setting of the script's `tgn_keys`, else its default.
Value tgn_key(const Options& o, const std::string& key) {
  if (auto* d = o.get("tgn_keys").as<dyn::Dict>(); d && d->find(Value(key))) return d->get(Value(key));
  for (const auto& [name, fallback] : tgn_keys_defaults())
    if (name == key) return fallback;
  throw dyn::KeyError(Value(key));
}

// The mapping datafile's entry for the device; none when the script has no mapping datafile or it
// does not list the device.
Value mapping_entry(const Options& o, const std::string& name) {
  if (!o.has("mapping_data")) return Value();
  Value devices = dyn::getitem(o.get("mapping_data"), Value("devices"));
  return dyn::contains(devices, Value(name)) ? dyn::getitem(devices, Value(name)) : Value();
}

// The defaults, then every `tgn_keys` entry, become the device's settings.
void copy_tgn_keys(const Options& o, TclGenerator& dev) {
  for (const auto& [name, fallback] : tgn_keys_defaults()) dev.set_setting(name, fallback);
  if (auto* keys = o.get("tgn_keys").as<dyn::Dict>())
    for (auto [key, value] : keys->items()) dev.set_setting(dyn::str(key), value);
}

// One operation of the Tcl family as a step: the failure text goes by position.
void tcl_step(TrafficRun& run, const std::string& title, const std::function<void()>& op,
              const std::string& failure, const std::string& success, bool tolerated = false) {
  run.section.start_step(title, [&](Step& step) {
    if (auto e = tgn_error_of(op)) {
      if (tolerated) step.passx(failure, Value(e));
      step.failed(failure, Value(e));
    }
    step.passed(success);
  });
}

// The configuration to load, from the configuration datafile; none when the device skips it.
Value tcl_configuration(TclRun& run, TclGenerator& dev) {
  const Options& o = run.options;
  const std::string d = dev.name();
  if (dyn::truthy(dev.setting("tgn_skip_configuration"))) {
    info(
        tolvar::banner(named("User has elected to skip loading configuration on TGN '{}'.\n"
                             "Continuing execution assuming that TGN '{}' has been correctly\n"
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
  if (dyn::len(entries) != 1)
    run.section.failed(named(
        "Multiple configuration files found for TGN '{}'. Only single configuration file loading supported.",
        d));
  Value config = dyn::getitem(dyn::getitem(entries, dyn::iterate(entries).front()), Value("config"));
  return dyn::truthy(config) ? config : Value();
}

void tcl_start_steps(TclRun& run, TrafficRun& steps, TclGenerator& dev, const Value& entry) {
  const std::string d = dev.name();
  std::string alias = dyn::str(dyn::getitem(entry, Value("context")));
  std::string via = dyn::str(dyn::getitem(dyn::getitem(entry, Value("mapping")), Value(alias)));
  copy_tgn_keys(run.options, dev);
  bool skip_configuration = dyn::truthy(dev.setting("tgn_skip_configuration"));
  Value configuration = tcl_configuration(run, dev);
  TclTrafficConnection* connection = nullptr;
  tcl_step(
      steps,
      named(skip_configuration ? "Connect to TGN '{}'" : "Connect to TGN '{}' and load configuration", d),
      [&] {
        dev.connect(via, alias, configuration);
        connection = &dev.connection(alias);
      },
      named("Aborting subsection: Unable to connect to TGN '{}'", d), "Successfully connected to TGN " + d);
  tcl_step(
      steps, named("Learn traffic configuration on TGN '{}'", d),
      [&] { connection->learn_traffic_streams(); },
      named("Aborting subsection: Unable to learn traffic configuration on TGN '{}'", d),
      "Successfully learnt traffic configuration on TGN " + d);
  tcl_step(
      steps, named("Start routing engine on TGN '{}'", d), [&] { connection->start_routing(); },
      named("Aborting subsection: Unable to start routing engine on TGN '{}'", d),
      named("Successfully started routing engine on TGN '{}'", d));
  info("Waiting " + dyn::str(dev.setting("tgn_routing_threshold")) +
       " seconds after starting TGN routing engine.");
  run.sleep(seconds_of(dev.setting("tgn_routing_threshold"), "tgn_routing_threshold"));

  tcl_step(
      steps, named("Initialize TGN ARP, ND, PIM on TGN '{}'", d),
      [&] { connection->initialize_tgn_ArpNdPim(); },
      named("Warning - Unable to initialize ARP, ND, PIM on TGN {} - continuing execution", d),
      named("Successfully initialized ARP, ND, PIM on TGN '{}'", d), true);
  tcl_step(
      steps, named("Start TGN traffic on TGN '{}'", d), [&] { connection->start_traffic(); },
      named("Aborting subsection: Unable to start traffic on TGN '{}'", d),
      named("Successfully started traffic on TGN '{}'", d));
  info("Waiting " + dyn::str(dev.setting("tgn_first_sample_threshold")) +
       " seconds after starting traffic for steady state to be reached");
  run.sleep(seconds_of(dev.setting("tgn_first_sample_threshold"), "tgn_first_sample_threshold"));
  tcl_step(
      steps, named("Collecting first sample of traffic rates on TGN '{}'", d),
      [&] { connection->get_current_packet_rate(true); },
      named("Aborting subsection: Unable to colled first sample of traffic rates on TGN '{}'", d),
      named("Successfully collected first sample of traffic rates on TGN '{}'", d));
  tcl_step(
      steps, named("Collect reference traffic rates on TGN '{}'", d),
      [&] { connection->get_reference_packet_rate(); },
      named("Aborting subsection: Unable to collect reference traffic rates on TGN '{}'", d),
      named("Successfully collected reference traffic rates on TGN '{}'", d));
  std::string title = "Validate traffic loss (if any) is within expected tolerance: " +
                      dyn::str(dev.setting("tgn_traffic_loss_tolerance_percentage")) + "% on TGN '" + d + "'";
  tcl_step(
      steps, title, [&] { connection->check_traffic_loss(); },
      named("Aborting subsection: Unexpected traffic loss is observed on TGN '{}'", d),
      named("Successfully validated traffic loss is within expected tolerance on TGN '{}'", d));
}

// The opening of the Tcl family, and the skip of a script without `tgn_keys`.
void tcl_opening(TclRun& run, const std::string& first_line) {
  info(first_line);
  info(pointer_line(run.options));
  if (!run.options.has("tgn_keys")) run.section.skipped("TGN arguments not configured.");
}

std::string file_safe(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  return out == "." || out == ".." || out.empty() ? std::string(out.size() + 1, '_') : out;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// ---- options ----

const std::vector<std::pair<std::string, Value>>& traffic_option_defaults() {
  static const std::vector<std::pair<std::string, Value>> defaults{
      // Switches: every step runs unless switched off.
      {"tgn_disable_load_configuration", false},
      {"tgn_disable_assign_ports", false},
      {"tgn_disable_start_protocols", false},
      {"tgn_disable_regenerate_traffic", false},
      {"tgn_disable_apply_traffic", false},
      {"tgn_disable_send_arp", false},
      {"tgn_disable_send_ns", false},
      {"tgn_disable_start_traffic", false},
      {"tgn_disable_clear_statistics", false},
      {"tgn_disable_check_traffic_loss", false},
      {"tgn_disable_tracking_filter", false},
      {"tgn_disable_port_pair_filter", false},
      {"tgn_disable_profile_clear_stats", false},
      {"tgn_remove_configuration", false},
      // Seconds each operation gives the generator to settle.
      {"tgn_load_configuration_time", 0},
      {"tgn_assign_ports_time", 0},
      {"tgn_protocols_convergence_time", 0},
      {"tgn_regenerate_traffic_time", 0},
      {"tgn_apply_traffic_time", 0},
      {"tgn_arp_wait_time", 0},
      {"tgn_ns_wait_time", 0},
      {"tgn_steady_state_convergence_time", 2},
      {"tgn_clear_stats_time", 2},
      {"tgn_stop_protocols_time", 0},
      {"tgn_stop_traffic_time", 0},
      {"tgn_remove_configuration_time", 0},
      // The statistics view and the loss check.
      {"tgn_view_create_interval", 1},
      {"tgn_view_create_iteration", 3},
      {"tgn_stabilization_interval", 2},
      {"tgn_stabilization_iteration", 3},
      {"tgn_traffic_outage_tolerance", 120},
      {"tgn_traffic_loss_tolerance", 15},
      {"tgn_traffic_rate_tolerance", 5},
      {"tgn_check_traffic_streams", Value()},
      {"tgn_traffic_streams_data", Value()},
      // The traffic profile.
      {"tgn_golden_profile", Value()},
      {"tgn_profile_traffic_loss_tolerance", 2},
      {"tgn_profile_rate_loss_tolerance", 2},
  };
  return defaults;
}

Value Options::get(std::string_view name) const {
  if (std::optional<Value> v = lookup_(name)) return *v;
  for (const auto& [option, fallback] : traffic_option_defaults())
    if (option == name) return fallback;
  throw dyn::AttributeError("the test script has no setting '" + std::string(name) + "'");
}

bool Options::truthy(std::string_view name) const {
  return dyn::truthy(get(name));
}

// ---- the step functions ----

void initialize_traffic(TrafficRun& run) {
  for_each_generator(run, "Connect to traffic generator device and configure/start traffic",
                     [&run](TrafficGenerator& dev) { start_steps(run, dev); });
}

void profile_traffic(TrafficRun& run) {
  for_each_generator(run, "Create profile of traffic streams and compare to golden profile",
                     [&run](TrafficGenerator& dev) {
                       connection_step(run, dev);
                       std::optional<StreamsTable> profile;
                       save_profile_step(run, dev, profile);
                       compare_profile_step(run, dev, profile.value_or(StreamsTable{}));
                     });
}

// Every generator is tried: its steps go on after a failure (stopping traffic is worth trying when
// the protocols would not stop), except after a failed connection.
void stop_traffic(TrafficRun& run) {
  const Options& o = run.options;
  for_each_generator(run, "Stop protocols and traffic on traffic generator", [&](TrafficGenerator& dev) {
    if (!connection_step(run, dev, true)) return;
    sub_step(
        run, dev,
        {"Stop protocols on traffic generator device '{}'", nullptr,
         "Error while stoping all protocols on traffic generator device '{}'",
         "Successfully stopped all protocols on traffic generator device '{}'"},
        [&] { dev.stop_all_protocols(o.get("tgn_stop_protocols_time")); }, true);
    sub_step(
        run, dev,
        {"Stop L2/L3 traffic on traffic generator device '{}'", nullptr,
         "Unable to stop L2/L3 traffic on traffic generator device '{}'",
         "Successfully stopped L2/L3 traffic on traffic generator device '{}'"},
        [&] { dev.stop_traffic(o.get("tgn_stop_traffic_time")); }, true);
    if (!o.truthy("tgn_remove_configuration")) return;
    sub_step(
        run, dev,
        {"Remove configuration on traffic generator device '{}'", nullptr,
         "Unable to remove configuration on traffic generator device '{}'",
         "Successfully removed configuration on traffic generator device '{}'"},
        [&] { dev.remove_configuration(o.get("tgn_remove_configuration_time")); }, true);
  });
}

void initialize_traffic_tcl(TclRun& run) {
  tcl_opening(run, "Starts the traffic");
  if (!dyn::truthy(tgn_key(run.options, "tgn_enable")))
    run.section.skipped("Traffic not enabled; 'tgn_enable' is set to False");
  TrafficRun steps{run.section, run.options, {}};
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
    tcl_start_steps(run, steps, *dev, entry);
  }
  if (run.generators.empty()) run.section.skipped(kNoGenerator);
  if (!handled) run.section.skipped(last_skip);
}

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
      TclTrafficConnection& connection = dev->connection(dyn::str(dyn::getitem(entry, Value("context"))));
      if (!dyn::truthy(tgn_key(run.options, "tgn_disable_traffic_post_execution")))
        run.section.skipped("User has elected *NOT* to stop traffic after Zavik execution completes.");
      info("Stopping traffic");
      dyn::Ref<dyn::BaseException> e = tgn_error_of([&] { connection.stop_traffic(); });
      if (e) {
        log().error("%s", {Value(e)});
        if (!first_error) first_error = e;
      }
      stopped_any = true;
      continue;
    }
    info(last_skip);
  }
  if (run.generators.empty()) run.section.skipped(kNoGenerator);
  if (first_error) run.section.failed("Unable to stop traffic after Zavik execution.", Value(first_error));
  if (!stopped_any) run.section.skipped(last_skip);
}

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

// ---- the profiling utilities' files ----

namespace {

Value module_member(const std::string& module, const std::string& name) {
  return dyn::getattr(Value(dyn::import_module(module)), name);
}

// "a.b.C": the member C of the module a.b.
Value dotted_member(const std::string& dotted) {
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
  f.pickle_traffic = [profile_module, table_class](const std::optional<StreamsTable>& profile,
                                                   const std::string& name) -> std::optional<std::string> {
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
  explicit EngineStep(Value step) : step_(std::move(step)) {}
  [[noreturn]] void passed(const std::string& text) override {
    end(dyn::call_method(step_, "passed", {Value(text)}));
  }
  [[noreturn]] void failed(const std::string& reason, const Value& from_exception) override {
    end(dyn::call_method(step_, "failed", {},
                         {{"reason", Value(reason)}, {"from_exception", from_exception}}));
  }
  [[noreturn]] void passx(const std::string& text, const Value& from_exception) override {
    end(dyn::call_method(step_, "passx", {Value(text)}, {{"from_exception", from_exception}}));
  }

 private:
  [[noreturn]] static void end(const Value&) {
    throw dyn::RuntimeError("a step's result operation returned instead of ending the step");
  }
  Value step_;
};

[[noreturn]] void section_returned() {
  throw dyn::RuntimeError("a section's result operation returned instead of ending the section");
}

}  // namespace

void EngineSection::skipped(const std::string& text) {
  dyn::call_method(section_, "skipped", {Value(text)});
  section_returned();
}

void EngineSection::failed(const std::string& text, const Value& from_exception) {
  dyn::call_method(section_, "failed", {Value(text)}, {{"from_exception", from_exception}});
  section_returned();
}

void EngineSection::passed(const std::string& text) {
  dyn::call_method(section_, "passed", {Value(text)});
  section_returned();
}

bool EngineSection::start_step(const std::string& title, const std::function<void(Step&)>& body,
                               bool continue_) {
  Value run_body(dyn::Function::raw("traffic_step", [&body](dyn::Args& args, dyn::Kwargs&) {
    EngineStep step(args.at(0));
    body(step);
    return Value();
  }));
  Value step = dyn::call_method(steps_, "start", {Value(title), run_body}, {{"continue_", Value(continue_)}});
  std::string result = dyn::str(dyn::getattr(step, "result"));
  return result == "passed" || result == "passx";
}

Options script_options(const Value& section) {
  Value script = dyn::getattr(section, "parent");
  return Options([script](std::string_view name) -> std::optional<Value> {
    if (!dyn::hasattr(script, name)) return std::nullopt;
    return dyn::getattr(script, name);
  });
}

void run_traffic_step(void (*step_function)(TrafficRun&), const Value& self, const Value& testbed,
                      const Value& steps, const TrafficFiles& files, const Sleeper& sleeper) {
  std::vector<std::unique_ptr<TgnDevice>> devices;
  std::vector<TrafficGenerator*> generators;
  for (const Value& device : traffic_generator_devices(testbed)) {
    devices.push_back(std::make_unique<TgnDevice>(device, sleeper));
    generators.push_back(devices.back().get());
  }
  EngineSection section(self, steps);
  Options options = script_options(self);
  TrafficRun run{section, options, generators, files};
  step_function(run);
}

void run_tcl_traffic_step(void (*step_function)(TclRun&), const Value& self, const Value& testbed,
                          const Value& steps, const Sleeper& sleeper) {
  std::vector<std::unique_ptr<TclTgnDevice>> devices;
  std::vector<TclGenerator*> generators;
  for (const Value& device : traffic_generator_devices(testbed)) {
    devices.push_back(std::make_unique<TclTgnDevice>(device));
    generators.push_back(devices.back().get());
  }
  EngineSection section(self, steps);
  Options options = script_options(self);
  TclRun run{section, options, generators, sleeper};
  step_function(run);
}

void add_traffic_steps(dyn::Module& m, Sleeper sleeper, TrafficFiles files) {
  const std::vector<dyn::Param> params{{"self"}, {"testbed"}, {"steps"}};
  auto options_step = [&](const char* name, void (*step)(TrafficRun&)) {
    m.set(name, Value(dyn::Function::make(name, params, [step, sleeper, files](dyn::Args& a) {
            run_traffic_step(step, a[0], a[1], a[2], files, sleeper);
            return Value();
          })));
  };
  auto tcl_step_function = [&](const char* name, void (*step)(TclRun&)) {
    m.set(name, Value(dyn::Function::make(name, params, [step, sleeper](dyn::Args& a) {
            run_tcl_traffic_step(step, a[0], a[1], a[2], sleeper);
            return Value();
          })));
  };
  options_step("initialize_traffic", initialize_traffic);
  options_step("profile_traffic", profile_traffic);
  options_step("stop_traffic", stop_traffic);
  tcl_step_function("initialize_traffic_tcl", initialize_traffic_tcl);
  tcl_step_function("stop_traffic_tcl", stop_traffic_tcl);
}

std::string saved_profile_name(const std::string& device_name) {
  return "golden_traffic_profile_" + file_safe(device_name);
}

std::optional<std::string> golden_profile_for(const std::string& path, const std::string& device_name) {
  fs::path p(path);
  if (is_file(p)) return path;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return path;  // the reader says what is wrong with it
  std::string own = saved_profile_name(device_name);
  std::vector<fs::path> places{p};
  if (const char* branch = std::getenv("BRANCH")) places.push_back(p / branch);
  for (const fs::path& place : places)
    if (is_file(place / own)) return (place / own).string();
  for (const fs::path& place : places)
    for (const auto& entry : fs::directory_iterator(place, ec))
      if (entry.path().filename().string().starts_with("golden_traffic_profile_")) return std::nullopt;
  return path;
}

}  // namespace zavik::harness::traffic
