/*
 * Runs the start, profile and stop sequences of traffic generators as reported steps of a test
 * section. Each of the three entry functions hands a callback to one shared loop, which picks the
 * generators named in the mapping data and skips the section when there are none. Inside the
 * callback, generator operations run as steps whose errors are caught and turned into verdicts; a
 * verdict call leaves the step's body, so code after it runs only when it was not reached.
 * TrafficRun carries the shared section, options, generators and file access. The connection step
 * comes first in each sequence, and profiling saves its table before comparing it.
 */
#include "zavik/harness/setupsteps_traffic.hpp"

#include <cstdlib>
#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/format.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "tolvar/banner.hpp"
#include "zavik/harness/exceptions.hpp"
#include "zavik/harness/setupsteps_traffic_internal.hpp"

namespace zavik::harness::traffic {

using dyn::Value;

namespace detail {

// Uses the step module's logger name, so these lines appear under the same logger as the other
// setup steps. The static is set up on the first call and kept from then on.
dyn::logging::Logger& log() {
  static const dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("zavik.harness.setupsteps");
  return *logger;
}

// The text travels as an argument of "%s", so a percent sign in a device name or path is printed
// and not taken as a format directive.
void info(const std::string& text) {
  log().info("%s", {Value(text)});
}

// A step's text about one device: its template's "{}" filled with the device's name.
std::string named(std::string_view text, const std::string& name) {
  return dyn::format_template(text, {Value(name)});
}

// The url option has no entry in the defaults table, so the test script has to supply it;
// otherwise Options::get raises before any generator is touched.
std::string pointer_line(const Options& options) {
  return "For more information visit Zavik traffic section " + dyn::str(options.get("url")) +
         "/userguide/harness/user/traffic.html";
}

}  // namespace detail

namespace {

using namespace detail;

namespace fs = std::filesystem;

// Used twice by for_each_generator: as a log line for one generator that is passed over, and as
// the skip reason when that happened to each of them.
constexpr const char* kNotInMapping = "Traffic generator devices not specified in --devices";

// A table's rows as the log shows them, one line each.
std::string table_text(const StreamsTable& table) {
  // Cells are not padded. Columns "a", "b" and one row "1", "2" give "| a | b |", a line break,
  // then "| 1 | 2 |"; the empty buffer marks the first line, which gets no break before it.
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
  // This verdict is about the testbed having no generators at all, and it ends the section before
  // the mapping is read. Generators that exist but are not mapped are dealt with after the loop.
  if (run.generators.empty()) run.section.skipped("Traffic generator devices not found in testbed YAML");
  Value devices = dyn::getitem(run.options.get("mapping_data"), Value("devices"));
  bool handled = false;
  for (TrafficGenerator* dev : run.generators) {
    if (!dyn::contains(devices, Value(dev->name()))) {
      info(kNotInMapping);
      info(named("Skipped traffic generator device '{}'", dev->name()));
      continue;
    }
    // Records that a generator was mapped, not that its steps succeeded: one whose connection
    // fails in stop_traffic still counts. With tg1 and tg2 in the testbed and only tg2 mapped, tg1
    // is logged and passed over, tg2 runs, and the section is not skipped.
    handled = true;
    each(*dev);
  }
  if (!handled) run.section.skipped(kNotInMapping);
}

// The result tells whether the step succeeded, and it matters only with continue_ set, as in
// stop_traffic. The other callers ignore it and count on a failure ending the sequence.
bool connection_step(TrafficRun& run, TrafficGenerator& dev, bool continue_ = false) {
  return run.section.start_step(
      named("Connect to traffic generator device '{}'", dev.name()),
      [&](Step& step) {
        // tgn_error_of runs the call and gives back the error it met, or a null reference. The
        // success verdict below is reached only in the null case, because failed leaves the body.
        if (auto e = tgn_error_of([&] { dev.connect(); }))
          step.failed(named("Error while connecting to traffic generator device '{}'", dev.name()), Value(e));
        step.passed(named("Successfully connected to traffic generator device '{}'", dev.name()));
      },
      continue_);
}

// One switchable operation as a step: the title, its switch, the operation, and its texts.
struct SubStep {
  // The texts are templates with one "{}" for the device name. The struct keeps bare pointers, so
  // whatever is passed must outlive the step; the callers use string literals.
  const char* title;
  const char* switch_option;  // null: always runs
  const char* failure;
  const char* success;
};

// The body captures its arguments by reference, and callers pass a temporary SubStep, so this
// depends on start_step running the body before it returns.
bool sub_step(TrafficRun& run, TrafficGenerator& dev, const SubStep& s, const std::function<void()>& op,
              bool continue_ = false) {
  return run.section.start_step(
      named(s.title, dev.name()),
      [&](Step& step) {
        // The switches are named for disabling, so a true value passes the step without running
        // op. The null test comes first because an operation without a switch has no option to
        // look up.
        if (s.switch_option && run.options.truthy(s.switch_option)) step.passed(skip_text(s.switch_option));
        if (auto e = tgn_error_of(op)) step.failed(named(s.failure, dev.name()), Value(e));
        step.passed(named(s.success, dev.name()));
      },
      continue_);
}

// ---- initialize_traffic ----

void configuration_step(TrafficRun& run, TrafficGenerator& dev) {
  // Two kinds of verdict are used here: those on step end only this step, while those on
  // run.section end the whole section, including the steps and generators still to come.
  const Options& o = run.options;
  run.section.start_step(
      named("Load configuration and assign ports on traffic generator device '{}'", dev.name()),
      [&](Step& step) {
        // Loading and port assignment share one step, so this switch leaves out both of them.
        if (o.truthy("tgn_disable_load_configuration"))
          step.passed(skip_text("tgn_disable_load_configuration"));
        // The order of the two tests matters: config_data has no default, so get would raise when
        // it is absent. A present but empty value is treated the same as an absent one.
        if (!o.has("config_data") || !dyn::truthy(o.get("config_data")))
          run.section.skipped(
              "Argument 'config_datafile' is not provided in the jobfile or the command line arguments.");
        Value devices = dyn::getitem(o.get("config_data"), Value("devices"));
        if (!dyn::contains(devices, Value(dev.name())))
          run.section.skipped(
              named("Device '{}' configuration information not provided in config_datafile", dev.name()));
        Value configurations = dyn::getitem(devices, Value(dev.name()));
        // Exactly one entry is required; none at all fails here as well. This also guarantees that
        // front() below has an element to return.
        if (dyn::len(configurations) != 1)
          run.section.failed(
              named("Multiple configuration files found for device '{}'\nOnly single configuration file "
                    "loading is supported",
                    dev.name()));
        // The entry's own name does not matter; it serves only as the key that leads to its
        // "config" value.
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
        // The configuration is already on the generator at this point, so this switch keeps the
        // load and leaves out only the port assignment.
        if (o.truthy("tgn_disable_assign_ports")) step.passed(skip_text("tgn_disable_assign_ports"));
        // Assignment has to follow the load, since it maps physical ports to the virtual ports
        // that the configuration defines.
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
        // Filled by the first guarded call and read by the second, so it lives outside both
        // lambdas. If reading the names fails, the step ends there and regeneration is not
        // attempted with a partial list.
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
        // A switched-off half is only logged. Passing the step here would leave the body, and the
        // NS half would be lost whenever ARP alone is disabled.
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
          // Reached only when ARP was sent or switched off; an ARP error has already ended the
          // step, so NS is not tried after it.
          if (auto e = tgn_error_of([&] { dev.send_ns(o.get("tgn_ns_wait_time")); }))
            step.failed(named("Error while sending NS packet from traffic generator device '{}'", dev.name()),
                        Value(e));
          info(named("Successfully sent NS packet from traffic generator device '{}'", dev.name()));
        }
        step.passed(named("Successfully sent ARP/NS packet from traffic generator device '{}", dev.name()));
      });
}

// Has no switch of its own. The two tgn_disable_ options here are handed to the generator as
// arguments for the view and do not skip the step.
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
  // Not wrapped in tgn_error_of, so a file that cannot be read or has no "traffic_streams" key
  // raises out of the caller's step body.
  Value data = run.files.unpickle_stream_data(dyn::str(run.options.get("tgn_traffic_streams_data")), true,
                                              "initialize_traffic_stream_data");
  Value streams = dyn::getitem(data, Value("traffic_streams"));
  info("User has provided outage/tolerance values for the following streams:");
  std::vector<Value> names = dyn::iterate(streams);
  for (const Value& name : names) info("-> " + dyn::str(name));
  for (const Value& name : names) {
    std::vector<std::string> configured = dev.get_traffic_stream_names();
    // Names are compared as whole text. The str conversion lets a key that was read as a number,
    // such as 100, match a stream called "100". A missing stream is only logged, and the loss
    // check still goes ahead.
    if (std::find(configured.begin(), configured.end(), dyn::str(name)) == configured.end())
      log().error("%s",
                  {Value(named("WARNING: Traffic item '{}' was not found in configuration but provided in "
                               "traffic streams YAML",
                               dyn::str(name)))});
  }
  // The whole document is returned, not just the streams, so the loss check receives the
  // "traffic_streams" level as well.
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
        // Stays an empty dict when no data file is given, so the generator gets a mapping in
        // either case; the general tolerances are passed alongside it.
        Value streams_dict(dyn::Dict::make());
        // Read outside the guarded call below, so that a bad data file is not reported as traffic
        // loss.
        if (o.truthy("tgn_traffic_streams_data")) streams_dict = read_stream_data(run, dev);
        dyn::Ref<dyn::BaseException> e = tgn_error_of([&] {
          dev.check_traffic_loss(o.get("tgn_traffic_outage_tolerance"), o.get("tgn_traffic_loss_tolerance"),
                                 o.get("tgn_traffic_rate_tolerance"), o.get("tgn_stabilization_iteration"),
                                 o.get("tgn_stabilization_interval"), o.get("tgn_check_traffic_streams"),
                                 streams_dict);
        });
        if (e) {
          // The error's own text is logged first, because the verdict that follows carries a
          // general message.
          log().error("%s", {Value(e)});
          step.failed("Traffic outage/loss observed for configured traffic streams.", Value(e));
        }
        step.passed("Traffic outage/loss is within expected thresholds for all traffic streams.");
      });
}

// The order carries dependencies: ports and configuration come before protocols, streams are
// regenerated before traffic is applied, and traffic is applied before it is started. Loss is
// checked last, on running traffic. No step here asks to continue after a failure, so a later one
// can rely on those before it.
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
  // Cleared after start_traffic has been given its convergence time, so counts from the start-up
  // phase do not remain in the statistics when loss is checked.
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
  // The table goes back through the profile reference, so that the comparison step can use it once
  // this step has closed. It stays unset if the generator produces none.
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
        // The error is cloned out of the handler, so that a save that threw and a save that wrote
        // nothing end in the same failed verdict below.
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
        // By now error covers both cases: an exception while writing, and a missing path because
        // there was no table to write.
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
        // Without a golden profile the step passes, so a run meant only to record a profile
        // succeeds on its saved file.
        if (!o.truthy("tgn_golden_profile")) step.passed("SKIP: 'tgn_golden_profile' not provided.");
        std::optional<std::string> golden_path =
            golden_profile_for(dyn::str(o.get("tgn_golden_profile")), dev.name());
        // No path means that a directory was given which holds golden profiles, but none for this
        // generator. Other unusable locations come back as a path and fail in the read below.
        if (!golden_path)
          step.passed(named("SKIP: no golden traffic profile for traffic generator device '{}'", dev.name()));
        info(tolvar::banner("User Provided Golden Traffic Profile"));
        StreamsTable golden;
        // Keeps a copy of the read error past the handler, so the failed verdict is given outside
        // the try and cannot be caught by it.
        dyn::Ref<dyn::BaseException> error;
        try {
          golden = run.files.unpickle_traffic(*golden_path);
        } catch (const dyn::Exception& e) {
          error = e.clone();
        }
        if (error)
          step.failed("Error while unpacking golden traffic profile into table format", Value(error));
        info(table_text(golden));
        // The argument order is current profile first, golden second. The error is logged here
        // because the failed verdict below does not carry it.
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

// A missing path or a failed query gives false and does not throw, which lets golden_profile_for
// simply try one candidate after another.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// ---- options ----

const std::vector<std::pair<std::string, Value>>& traffic_option_defaults() {
  // Fallbacks that Options::get uses when the test script supplies nothing.
  // tgn_remove_configuration works the other way round from the tgn_disable_ names: its false
  // leaves the generator's configuration in place. The None entries are false in a truth test, so
  // without a setting no stream data is read and no golden comparison is made.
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
  // A supplied value wins even when it is None, zero or false; the table is consulted only when
  // the lookup finds nothing. For tgn_clear_stats_time, a script value of 5 gives 5 and no value
  // gives 2.
  if (std::optional<Value> v = lookup_(name)) return *v;
  for (const auto& [option, fallback] : traffic_option_defaults())
    if (option == name) return fallback;
  // Reached for a name that is neither set nor listed, such as url or mapping_data when the script
  // lacks it.
  throw dyn::AttributeError("the test script has no setting '" + std::string(name) + "'");
}

// Goes through get, so an unknown option name raises here and does not count as false.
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
                       // Created anew for each generator, so one generator's table cannot be
                       // compared with another's golden profile.
                       std::optional<StreamsTable> profile;
                       save_profile_step(run, dev, profile);
                       // A missing table has already failed the save step, which ends the
                       // sequence; value_or makes sure an unset optional is not read in any case.
                       compare_profile_step(run, dev, profile.value_or(StreamsTable{}));
                     });
}

// Every generator is tried: its steps go on after a failure (stopping traffic is worth trying when
// the protocols would not stop), except after a failed connection.
void stop_traffic(TrafficRun& run) {
  const Options& o = run.options;
  for_each_generator(run, "Stop protocols and traffic on traffic generator", [&](TrafficGenerator& dev) {
    // Leaves only the callback for this generator, and the loop moves on to the next one. The
    // steps below ignore their results, so each is tried whatever happened to the one before.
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
    // Removal happens only on request and comes last, after both stop attempts, whether or not
    // they succeeded.
    if (!o.truthy("tgn_remove_configuration")) return;
    sub_step(
        run, dev,
        {"Remove configuration on traffic generator device '{}'", nullptr,
         "Unable to remove configuration on traffic generator device '{}'",
         "Successfully removed configuration on traffic generator device '{}'"},
        [&] { dev.remove_configuration(o.get("tgn_remove_configuration_time")); }, true);
  });
}

std::string saved_profile_name(const std::string& device_name) {
  // Saved profiles are looked up again by this name, so it keeps the names they have always had: "_"
  // for a path separator, and a name of dots alone (or none) as underscores, one more than it had.
  bool dots = device_name.empty() || device_name == "." || device_name == "..";
  // "tg1" is appended unchanged. For the special names the count is the length plus one: an empty
  // name adds "_", "." adds "__" and ".." adds "___", so the three stay distinct.
  return "golden_traffic_profile_" +
         (dots ? std::string(device_name.size() + 1, '_') : dyn::file_safe_name(device_name, '_'));
}

// Gives the file to read, or nullopt when there is nothing to compare this device with. For a
// directory "/g" holding only golden_traffic_profile_tg1, device tg1 gets that file and tg2 gets
// nullopt; if "/g" holds no saved profile, the result is "/g" itself.
std::optional<std::string> golden_profile_for(const std::string& path, const std::string& device_name) {
  fs::path p(path);
  // A single file serves for any device; its name is not checked against the device.
  if (is_file(p)) return path;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return path;  // the reader says what is wrong with it
  std::string own = saved_profile_name(device_name);
  // The directory itself is searched before its BRANCH subdirectory, so a profile directly inside
  // it wins over one for the branch.
  std::vector<fs::path> places{p};
  if (const char* branch = std::getenv("BRANCH")) places.push_back(p / branch);
  for (const fs::path& place : places)
    if (is_file(place / own)) return (place / own).string();
  // Runs only when the device has no file of its own. Finding another device's profile shows that
  // the directory is a real profile store, so the absence means a skip and not an error. A branch
  // directory that does not exist yields an empty iteration through ec.
  for (const fs::path& place : places)
    for (const auto& entry : fs::directory_iterator(place, ec))
      if (entry.path().filename().string().starts_with("golden_traffic_profile_")) return std::nullopt;
  // With no saved profile in any of the places, the directory path is handed back so that the
  // reader fails on it; a wrongly given location is then reported and not passed over.
  return path;
}

}  // namespace zavik::harness::traffic
