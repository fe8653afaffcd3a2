// The configuration steps: choose the file server, give the devices their file-transfer settings,
// copy the configuration datafile's files onto them in rounds, and delete the debug plug-ins at
// the end.
#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "tolvar/banner.hpp"
#include "trasko/dialog.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/harness/fileutils.hpp"
#include "zavik/harness/setupsteps.hpp"
#include "zavik/harness/setupsteps_internal.hpp"
#include "zavik/utils/summary.hpp"

namespace zavik::harness::setupsteps {

using dyn::Value;
using utils::Summary;

namespace {

// A harness value the job may leave out (the file-transfer protocol, the debug plug-in).
Value optional_value(const Value& self, std::string_view name) {
  // A missing attribute gives None instead of raising, so callers only need to test whether the
  // value is truthy.
  return dyn::getattr(dyn::getattr(self, "parent"), name, Value());
}

// Prints the summary and logs a line break, before the section ends.
void report(Summary& summary) {
  summary.print();
  log().info("\n");
}

// _configure_find_protocol(self, protocol, testbed, summary) -> (address, protocol)
Value find_protocol(dyn::Args& a) {
  // Returns the pair of server address and protocol. A protocol asked for by the job must have a
  // server with an address, or the section ends as errored; without one, the testbed's servers are
  // searched and the pair may hold no address and no protocol, which configure deals with.
  Value self = a[0], protocol = a[1], testbed = a[2];
  auto* summary = a[3].as<Summary>();
  if (dyn::truthy(protocol)) {
    std::string p = dyn::str(protocol);
    Value servers = dyn::getattr(testbed, "servers");
    // There is no fallback to another server here: the protocol was asked for by name, so a
    // missing one is an error.
    if (!dyn::contains(servers, protocol)) {
      summary->summarize_section("'" + p + "' protocol server is missing from the testbed file", Value(),
                                 "error");
      report(*summary);
      section_of(self).errored(Value("\n'" + p + "' protocol server must be provided in the testbed file"));
    }
    Value record = dyn::getitem(servers, protocol);
    if (!dyn::hasattr(record, "address")) {
      summary->summarize_section(
          "'" + p + "' protocol server is missing the address in the testbed yaml file", Value(), "error");
      report(*summary);
      section_of(self).errored(
          Value("A file transfer protocol '" + p +
                "' has been provided, but no server info found in the testbed yaml datafile.Example;\n"
                "servers:\n    " +
                p +
                ":\n        server: 'server_name'\n        address: 'server address'\n"
                "        username: 'username accessing the server'\n"
                "        password: 'password when accessinhg the server'\n"
                "        path: 'default path on the server'"));
    }
    return dyn::tuple({dyn::getattr(record, "address"), protocol});
  }
  // Unlike above, the testbed may lack servers altogether, because no protocol was asked for.
  Value servers = dyn::getattr(testbed, "servers", Value());
  if (!dyn::truthy(servers)) return dyn::tuple({Value(), protocol});
  // Sorted names make the choice the same from run to run. If two servers have supported names and
  // only the second has an address, the second is taken; a server whose name is not a supported
  // protocol is passed over.
  for (const Value& name : sorted_keys(servers)) {
    bool valid = false;
    for (const std::string& p : VALID_FILE_TRANSFER_PROTOCOL)
      valid = valid || (name.is_str() && name.as_str() == p);
    Value record = dyn::getitem(servers, name);
    if (valid && dyn::hasattr(record, "address")) return dyn::tuple({dyn::getattr(record, "address"), name});
  }
  // The protocol handed back is the empty one received, which tells the caller that nothing usable
  // was found.
  return dyn::tuple({Value(), protocol});
}

Value file_utils_of(const Value& device) {
  Value cls = dyn::getattr(Value(dyn::import_module("zavik.harness.fileutils")), "FileUtils");
  return dyn::call_method(cls, "from_device", {device});
}

// Asks the device's HA class for the debug plug-in. It reads the device's `filetransfer`
// attribute, so that must be set before this is called.
Value debug_plugin_of(const Value& device, const Value& path) {
  Value sdk(dyn::import_module("zavik.libs.sdk"));
  Value node(abstract::Lookup::from_device(device, {{"sdk", sdk}}));
  for (const char* step : {"sdk", "libs", "abstracted_libs", "ha", "HA"}) node = dyn::getattr(node, step);
  Value ha =
      dyn::call(node, {}, {{"device", device}, {"filetransfer", dyn::getattr(device, "filetransfer")}});
  return dyn::call_method(ha, "get_debug_plugin", {path});
}

// set_filetransfer_argument(self, testbed, address, protocol). The server's password is copied to
// the device unchanged and never logged.
Value set_filetransfer_argument(dyn::Args& a) {
  Value self = a[0], testbed = a[1], address = a[2], protocol = a[3];
  Value debug_plugin = optional_value(self, "debug_plugin");
  // Covers the devices in the harness mapping, not just those named in the configuration datafile,
  // since later steps may copy files to or from any of them.
  for (const Value& key : sorted_keys(dyn::getitem(harness_value(self, "mapping_data"), Value("devices")))) {
    Value device = device_of(testbed, key);
    if (excluded(device)) {
      log().info("This subsection is not supported for TGN device '" +
                 dyn::str(dyn::getattr(device, "name")) + "'");
      continue;
    }
    // Set before the debug plug-in is handled below, because debug_plugin_of passes this object on
    // to the HA class.
    dyn::setattr(device, "filetransfer", file_utils_of(device));
    auto settings = dyn::Dict::make();
    dyn::setattr(device, "filetransfer_attributes", Value(settings));
    settings->set(Value("server_address"), address);
    settings->set(Value("protocol"), protocol);
    // The protocol must be a key of the testbed's servers. find_protocol guarantees this for a
    // protocol it returns; another caller has to ensure it, or the lookup raises.
    Value record = dyn::getitem(dyn::getattr(testbed, "servers"), protocol);
    for (const char* field : {"path", "username", "password"})
      settings->set(Value(field), dyn::item_or(record, Value(field)));
    if (!dyn::truthy(debug_plugin)) continue;
    std::error_code ignored;
    // The plug-in is fetched if the job's path is a regular file on this machine or if the
    // device's `custom` data has a `debug_plugin` entry. The error code overload turns an
    // unreadable path into false instead of an exception. In both cases the path passed on is the
    // job's.
    if (std::filesystem::is_regular_file(dyn::str(debug_plugin), ignored) ||
        dyn::contains(dyn::getattr(device, "custom"), Value("debug_plugin")))
      dyn::setattr(device, "debug_plugin", debug_plugin_of(device, debug_plugin));
  }
  return Value();
}

// One copy round: the k-th entry of every device that has one, with that device's copy function.
struct Round {
  // targets and kwargs run in step: the function at one index is called with the arguments at the
  // same index. sleeps is separate and is used only for its maximum.
  std::vector<Value> targets, kwargs, sleeps;
};

// functions and lists must be in the same device order, as functions[i] copies the entries of
// lists[i]. With lists of two and one entries, round 0 holds both devices and round 1 only the
// first.
Round round_of(const std::vector<Value>& functions, const std::vector<Value>& lists, std::size_t k) {
  Round r;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    std::vector<Value> entries = dyn::iterate(lists[i]);
    if (k >= entries.size() || !dyn::truthy(entries[k])) continue;
    auto kw = dyn::Dict::make();
    // The wait is taken out of the arguments because it is served once per round by run_round, not
    // by the copy function; every other key is passed to that function.
    for (const Value& key : dyn::iterate(entries[k]))
      if (!(key == Value("sleep")))
        kw->set(key, dyn::getitem(entries[k], key));
      else
        r.sleeps.push_back(dyn::getitem(entries[k], key));
    r.targets.push_back(functions.at(i));
    r.kwargs.push_back(Value(kw));
  }
  return r;
}

// Starts the round's copies in parallel and, once they are done, waits once for the longest of
// their settle times.
void run_round(Round& r) {
  log().info(tolvar::banner("Applying configurations using asynchronous approach"));
  for (const Value& kw : r.kwargs)
    log().info("Applying '" + dyn::str(dyn::getitem(kw, Value("source"))) + "' on '" +
               dyn::str(dyn::getattr(dyn::getitem(kw, Value("device")), "name")) + "'");
  if (!r.targets.empty())
    parallel_call(Value(dyn::List::make(r.targets)), {{"ikwargs", Value(dyn::List::make(r.kwargs))}});
  // copy_entry gives each entry a sleep, 0 by default, so rounds built by configure pass this
  // test. Entries built elsewhere without any sleep end here, after their copies have run.
  if (r.sleeps.empty()) throw dyn::ValueError("max() arg is an empty sequence");
  // The copies ran side by side, so one wait is enough for all: sleeps of 0, 30 and 10 give a
  // single wait of 30 seconds.
  Value longest = r.sleeps.front();
  for (const Value& s : r.sleeps)
    if (dyn::less(longest, s)) longest = s;
  // A longest wait of 0 returns before the log line and the sleeper.
  if (!dyn::truthy(longest)) return;
  if (!longest.is_number() || longest.as_float() < 0)
    throw dyn::ValueError("not a number of seconds: " + dyn::repr(longest));
  log().info("Sleeping for the '" + dyn::str(longest) +
             "' seconds , the longest provided in the config datafile per configuration file");
  setupsteps_sleeper()(longest.as_float());
}

// pcall_configure(functions_list, device_dict)
Value pcall_configure(dyn::Args& a) {
  // Applies the files round by round, then checks that each device still answers. Errors are
  // logged and raised again under a message of this function, with the original as the cause;
  // configure uses that message as the reason for the section's failure.
  std::vector<Value> functions = dyn::iterate(a[0]);
  std::vector<Value> lists;
  // The lists are taken in the dictionary's own order, which has to match the order of the
  // functions; configure adds to both in the same pass of its loop.
  for (const Value& name : dyn::iterate(a[1])) lists.push_back(dyn::getitem(a[1], name));
  std::size_t rounds = 0;
  // The longest list sets the number of rounds: lists of three and one entries give three rounds,
  // the shorter one taking part only in the first.
  for (const Value& l : lists) rounds = std::max(rounds, dyn::len(l));
  try {
    // Rounds run strictly one after another, so a device's second file is not sent until every
    // copy of the first round and its wait are over. An exception in one round keeps the later
    // ones from starting.
    for (std::size_t k = 0; k < rounds; ++k) {
      Round r = round_of(functions, lists, k);
      run_round(r);
    }
  } catch (const dyn::Exception& e) {
    log().error(e.text());
    dyn::raise_from(dyn::Exception("Issue while applying the configuration on the devices."), e);
  }
  log().info(tolvar::banner("Checking devices are still alive after applying configuration"));
  for (const Value& l : lists) {
    // A device without entries was given no copy, so there is nothing whose effect to check.
    if (dyn::len(l) == 0) continue;
    // The dictionary's keys are only names, so the device itself is taken from its first entry.
    Value device = dyn::getitem(dyn::getitem(l, Value(0)), Value("device"));
    std::string name = dyn::str(dyn::getattr(device, "name"));
    log().info("Sending empty command on device '" + name + "'");
    try {
      // The reply does not matter, only that the device can still run a command. The first device
      // that fails ends the check.
      dyn::call_method(device, "execute", {Value("")});
    } catch (const dyn::Exception& e) {
      log().error(e.text());
      dyn::raise_from(dyn::Exception(name + " is not responding after applying configuration"), e);
    }
  }
  return Value();
}

// Builds the arguments of one copy from one datafile entry. The device's `filetransfer_attributes`
// must already be set, as a junos source takes its user name from there.
Value copy_entry(const Value& device, const Value& entry, const Value& address, const Value& protocol) {
  Value config_file = dyn::getitem(entry, Value("config"));
  bool junos = dyn::str(dyn::getattr(device, "os", Value())) == "junos";
  std::string source =
      junos ? dyn::str(dyn::getitem(dyn::getattr(device, "filetransfer_attributes"), Value("username"))) +
                  "@" + dyn::str(address) + ":/" + dyn::str(config_file)
            : dyn::str(protocol) + "://" + dyn::str(address) + "/" + dyn::str(config_file);
  Value invalid = dyn::item_or(entry, Value("invalid"));
  Value sleep = dyn::item_or(entry, Value("sleep"));
  // The contains() tests separate an absent key from one that is present but empty: defaults
  // replace only absent keys. `config_file` repeats the bare name for the summary that configure
  // prints.
  return Value(
      dyn::Dict::of({{Value("device"), device},
                     {Value("source"), Value(source)},
                     {Value("destination"), Value(junos ? "" : "running-config")},
                     {Value("invalid"), dyn::contains(entry, Value("invalid")) ? invalid : dyn::list({})},
                     {Value("sleep"), dyn::contains(entry, Value("sleep")) ? sleep : Value(0)},
                     {Value("config_file"), config_file}}));
}

// Does not return because skipped() ends the section; the code after both calls in configure
// relies on that.
[[noreturn]] void nothing_to_configure(const Value& self, Summary& summary) {
  summary.summarize_section("No configuration to apply on any device", Value(), "warning");
  report(summary);
  section_of(self).skipped(Value("No configuration to be applied on any device"));
}

// configure(self, testbed, steps)
Value configure(dyn::Args& a) {
  Value self = a[0], testbed = a[1];
  log().info("Configure each device with the configuration provided in the 'Config datafile'");
  log().info("For more information visit Zavik configure section " + dyn::str(harness_value(self, "url")) +
             "/harness/user/gettingstarted.html#configuration");
  Value data = harness_value(self, "config_data");
  Value protocol = optional_value(self, "filetransfer_protocol");
  // An empty string is turned into None, so a blank setting and a missing one behave alike from
  // here on.
  if (!dyn::truthy(protocol)) protocol = Value();
  auto summary = std::make_shared<Summary>("Configuration Summary", kSummaryWidth);
  // This helper and the two further down are called through the module by name, so they run as
  // registered in add_configure_steps.
  Value found = dyn::call(dyn::getattr(Value(dyn::import_module(kModule)), "_configure_find_protocol"),
                          {self, protocol, testbed, Value(summary)});
  Value address = dyn::getitem(found, Value(0));
  protocol = dyn::getitem(found, Value(1));
  bool has_devices = dyn::truthy(data) && dyn::contains(data, Value("devices"));
  // Having no server matters only if there is something to copy: without devices in the datafile
  // the section is skipped, otherwise it is errored.
  if (!dyn::truthy(protocol)) {
    if (!has_devices) nothing_to_configure(self, *summary);
    summary->summarize_section(
        "Can't proceed with configuration, Server info is missing from the testbed yaml file", Value(),
        "error");
    std::string ps = dyn::unicode::join(VALID_FILE_TRANSFER_PROTOCOL, ", ");
    report(*summary);
    section_of(self).errored(
        Value("To copy the configuration to the devices, a server must be provided in the testbed datafile. "
              "Supported types: " +
              ps));
  }
  // Done before the test for devices to configure, so the mapped devices get their file-transfer
  // settings even when this section ends as skipped.
  dyn::call(dyn::getattr(Value(dyn::import_module(kModule)), "set_filetransfer_argument"),
            {self, testbed, address, protocol});
  if (!has_devices) nothing_to_configure(self, *summary);
  Value devices = dyn::getitem(data, Value("devices"));
  auto functions = dyn::List::make();
  auto device_dict = dyn::Dict::make();
  Value known = dyn::getattr(testbed, "devices");
  for (const Value& name : sorted_keys(devices)) {
    // Raised while the lists are still being built, so an unknown name stops the step before any
    // file is copied.
    if (!dyn::contains(known, name))
      throw dyn::Exception(
          "Couldn't configure '" + dyn::str(name) +
          "' as it does notexists in the testbed file but is defined in the config datafile");
    Value device = dyn::getitem(known, name);
    // An excluded device adds neither a function nor a list, which keeps the two in step for
    // pcall_configure.
    if (excluded(device)) continue;
    functions->append(dyn::getattr(file_utils_of(device), "copyfile"));
    auto entries = dyn::List::make();
    Value numbered = dyn::getitem(devices, name);
    // The sorted keys of the device's entries set the order in which its files are applied, one
    // per round.
    for (const Value& key : sorted_keys(numbered))
      entries->append(copy_entry(device, dyn::getitem(numbered, key), address, protocol));
    device_dict->set(name, Value(entries));
  }
  // Taken from the built dictionary and not from the datafile, so excluded devices are not named
  // in the messages.
  std::vector<Value> names = device_dict->keys();
  try {
    dyn::call(dyn::getattr(Value(dyn::import_module(kModule)), "pcall_configure"),
              {Value(functions), Value(device_dict)});
  } catch (const dyn::Exception& e) {
    // The exception does not say here which device is at fault, so the line names all the devices
    // of the run.
    summary->summarize_section(
        "Failed in applying configuration(s) on one of the devices '" + dyn::join_str(names, ", ") + "'",
        Value(), "error", false);
    report(*summary);
    section_of(self).failed(Value(e.text()), dyn::None, dyn::list({Value("common_cleanup")}));
  }
  for (auto [name, entries] : device_dict->items()) {
    summary->add_message(
        Value("Successfully applied the following configuration(s) on device: " + dyn::str(name)));
    summary->add_sep_line();
    for (const Value& entry : dyn::iterate(entries))
      summary->add_message(Value(dyn::str(dyn::getitem(entry, Value("config_file")))));
    summary->add_subtitle_line();
  }
  summary->print();
  log().info("\n");
  // This wait comes on top of the ones served after each round and applies once to the whole
  // configuration.
  if (dyn::contains(data, Value("sleep"))) {
    Value s = dyn::getitem(data, Value("sleep"));
    log().info("Sleeping for '" + dyn::str(s) +
               "' seconds to make sure the configuration is stable. Sleeping time can be adjusted in the "
               "configuration datafile");
    if (!s.is_number() || s.as_float() < 0) throw dyn::ValueError("not a number of seconds: " + dyn::repr(s));
    setupsteps_sleeper()(s.as_float());
  }
  log().info("Configuration applied on the following devices: " + dyn::join_str(names, ", "));
  return Value();
}

// The patterns that fail a deletion: the device's execute service's own (its command line's
// rejections and the device error patterns), and the device's report of a failed file operation.
Value deletion_error_patterns(const Value& device) {
  // The service's patterns are copied into a new list, so the one added below does not stay on the
  // device for later commands.
  auto patterns =
      dyn::List::make(dyn::iterate(dyn::getattr(dyn::getattr(device, "execute"), "error_pattern")));
  patterns->append(Value(kFileErrorPattern));
  return Value(patterns);
}

// delete_plugin(self, testbed, testscript, steps)
Value delete_plugin(dyn::Args& a) {
  Value self = a[0], testbed = a[1];
  log().info("Delete all the devices' debug plugins copied during the run");
  // Answers "y" if the device asks to confirm the deletion. The dialog is built once and used for
  // every device.
  Value statement = dyn::call(trasko::Statement::class_object()->self(), {},
                              {{"pattern", Value(".*Do you want to delete.*")},
                               {"action", Value("sendline(y)")},
                               {"loop_continue", Value(true)},
                               {"continue_timer", Value(false)}});
  Value dialog = dyn::call(trasko::Dialog::class_object()->self(), {dyn::list({statement})});
  Value devices = dyn::getattr(testbed, "devices");
  // Goes through all the testbed's devices, not only the mapped ones. Those that are not
  // connected, or that were given no `debug_plugin` by set_filetransfer_argument, are passed over.
  for (const Value& name : dyn::iterate(devices)) {
    Value device = dyn::getitem(devices, name);
    if (!dyn::truthy(dyn::call_method(device, "is_connected"))) continue;
    if (!dyn::hasattr(device, "debug_plugin")) continue;
    // The deletion fails when the device says so, not only when the command cannot be run.
    try {
      dyn::call_method(device, "execute", {Value("delete " + dyn::str(dyn::getattr(device, "debug_plugin")))},
                       {{"reply", dialog}, {"error_pattern", deletion_error_patterns(device)}});
    } catch (const dyn::Exception& e) {
      // failed() ends the section, so the first device that cannot delete its plug-in stops the
      // loop and the devices after it are not reached.
      section_of(self).failed(Value("Unable to delete debug plugin from device " + dyn::str(name)),
                              error_value(e));
    }
  }
  return Value();
}

}  // namespace

// configure looks up `_configure_find_protocol`, `set_filetransfer_argument` and `pcall_configure`
// by these exact strings, so a new name here needs the same change there. Only `configure` and
// `delete_plugin` carry the mark that lets discovery bind them as steps.
void add_configure_steps(dyn::Module& m) {
  add_function(m, "configure", {{"self"}, {"testbed"}, {"steps"}}, configure, "Configure the devices", true);
  add_function(m, "_configure_find_protocol", {{"self"}, {"protocol"}, {"testbed"}, {"summary"}},
               find_protocol, "", false);
  add_function(m, "set_filetransfer_argument", {{"self"}, {"testbed"}, {"address"}, {"protocol"}},
               set_filetransfer_argument,
               "Add filetransfer argument to the device object to be used in copying\n    to/from device "
               "during the run",
               false);
  add_function(m, "pcall_configure", {{"functions_list"}, {"device_dict"}}, pcall_configure,
               "Use asynchronous execution when applying configurations to devices", false);
  add_function(m, "delete_plugin", {{"self"}, {"testbed"}, {"testscript"}, {"steps"}}, delete_plugin,
               "Delete all the plugins associated with the device during the run", true);
}

}  // namespace zavik::harness::setupsteps
