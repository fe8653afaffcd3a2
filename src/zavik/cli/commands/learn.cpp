#include "zavik/cli/commands/learn.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "dyn/archive.hpp"
#include "dyn/children.hpp"
#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/kadret/utils.hpp"
#include "tolvar/pcall.hpp"
#include "tolvar/progress.hpp"
#include "trasko/manager.hpp"
#include "zavik/cli/commands/support.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/utils/summary.hpp"

namespace zavik::cli::commands {

using dyn::Value;
using tolvar::cli::Namespace;
namespace logging = dyn::logging;
namespace fs = std::filesystem;

namespace {

constexpr const char* kModule = "zavik.cli.commands.learn";
constexpr const char* kConfig = "config";

logging::Logger& log() {
  static dyn::Ref<logging::Logger> logger = logging::getLogger(kModule);
  return *logger;
}

tolvar::cli::CommandInfo command_info() {
  return {
      .name = "learn",
      .help = "Command to learn device features and save to file",
      .description =
          "\nLearn a device feature and parse it into native nested data structures\n\n"
          "    List of available features: https://zavik.dev/docs/features",
      .usage =
          "{prog} [commands] [options]\n"
          "\n"
          "Example\n"
          "-------\n"
          "  {prog} ospf --testbed-file /path/to/testbed.yaml\n"
          "  {prog} ospf --testbed-file /path/to/testbed.yaml --output features_snapshots/ --devices "
          "\"vrenn-qiv-1\"\n"
          "  {prog} ospf config interface bgp platform --testbed-file /path/to/testbed.yaml --output "
          "features_snapshots/\n",
  };
}

void declare_arguments(tolvar::cli::ArgumentParser& p) {
  p.add_argument({"ops"}, {.nargs = Value("*"),
                           .help = "List of Feature to learn, comma separated, ospf,bgp ; all can "
                                   "instead be provided to learn all features"});
  add_learning_options(p);
  p.add_argument({"--archive-dir"}, {.help = "Directory to store a .zip of the output", .metavar = ""});
}

Value list_of(const std::vector<std::string>& names) {
  auto list = dyn::List::make();
  for (const auto& name : names) list->append(Value(name));
  return Value(list);
}

Value text_or_none(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

// ---- one feature on one device ----

// A lookup of the feature library, called through its module.
Value ops_utils(const char* name) {
  return dyn::getattr(Value(dyn::import_module("zavik.ops.utils")), name);
}

// The three files of one feature on one device.
struct FeatureFiles {
  FeatureFiles(const std::string& directory, const std::string& feature, const Value& device) {
    std::string prefix = directory + "/" +
                         file_stem(dyn::file_safe_name(feature) + "_" +
                                   dyn::file_safe_name(dyn::str(dyn::getattr(device, "os", Value()))) + "_" +
                                   dyn::file_safe_name(dyn::str(dyn::getattr(device, "name"))));
    console = prefix + "_console.txt";
    ops = prefix + "_ops.txt";
    exception = prefix + "_exception.txt";
  }
  std::string console, ops, exception;
};

// Why a feature could not be learned: the heading of its exception file and the error.
struct Failure {
  std::string heading;
  dyn::Ref<dyn::BaseException> error;
};

// The failure being handled: a parser's failure names the parser's class.
Failure current_failure() {
  dyn::Ref<dyn::BaseException> error = dyn::current_error();
  Value parser = dyn::getattr(Value(error), "parser", Value());
  if (!parser.is_none())
    return {"Issue while parsing: " + dyn::str(Value(dyn::type_of(parser)->self())), error};
  return {"Issue while building the feature", error};
}

void write_exception(const std::string& path, const Failure& failure) {
  dyn::write_file_atomically(
      path, failure.heading + "\n\n" + tolvar::kadret::format_filter_exception(*failure.error));
}

// While it lives, the records of the root logger and of the device's logger go to the console
// file only. The root logger gets its own handlers and level back however the scope ends; the
// device's logger keeps writing into the console file until its next redirect.
class ConsoleRedirect {
 public:
  ConsoleRedirect(logging::Logger& device_log, const std::string& console)
      : saved_(logging::root().handlers()), saved_level_(logging::root().level()) {
    try {
      device_log.setHandlers(dyn::List::make());
      logging::root().setHandlers(dyn::List::make());
      plain_ = capture_console(device_log, console);
    } catch (...) {
      restore();
      throw;
    }
  }
  ~ConsoleRedirect() {
    restore();
    plain_->close();
  }
  ConsoleRedirect(const ConsoleRedirect&) = delete;
  ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

 private:
  void restore() {
    logging::root().setHandlers(saved_);
    logging::root().setLevel(saved_level_);
  }
  dyn::Ref<dyn::List> saved_;
  int saved_level_;
  dyn::Ref<logging::FileHandler> plain_;
};

// The feature object's dictionary form for its file: the device as its name, and the keys that
// comparisons leave out (none when they cannot be found).
Value feature_form(const Value& object, const std::string& feature, const Value& device) {
  dyn::setattr(object, "device", dyn::getattr(device, "name"));
  Value form = dyn::call_method(object, "to_dict");
  Value exclude;
  try {
    exclude = dyn::call(ops_utils("get_ops_exclude"), {Value(feature), device});
  } catch (const dyn::Exception&) {
    exclude = Value(dyn::List::make());
  }
  dyn::setitem(form, Value("_exclude"), exclude);
  return form;
}

// ---- the summary of each device ----

struct DeviceRecord {
  std::string name;
  std::optional<std::string> connected;  // the connection log, when the device was connected
  std::vector<std::pair<std::string, LearnedFeature>> features;
};

// Device records in the order their names were first met.
class SummaryTable {
 public:
  // A new record for the device; an earlier record of that name is replaced in its place.
  void start(const std::string& name, std::optional<std::string> connected) {
    DeviceRecord& r = record(name);
    r.connected = std::move(connected);
    r.features.clear();
  }
  void add(const std::string& feature, const LearnedFeature& files) {
    auto& features = record(dyn::str(files.device)).features;
    auto at =
        std::find_if(features.begin(), features.end(), [&](const auto& f) { return f.first == feature; });
    if (at == features.end())
      features.emplace_back(feature, files);
    else
      at->second = files;
  }
  const std::vector<DeviceRecord>& records() const { return records_; }

 private:
  DeviceRecord& record(const std::string& name) {
    for (auto& r : records_)
      if (r.name == name) return r;
    return records_.emplace_back(DeviceRecord{name, std::nullopt, {}});
  }
  std::vector<DeviceRecord> records_;
};

// The device has no os of its own: the testbed gave none, or the generic one.
bool without_os(const Value& testbed, const std::string& name) {
  Value device = dyn::getitem(dyn::getattr(testbed, "devices"), Value(name));
  Value os = dyn::getattr(device, "os", Value());
  return os.is_none() || dyn::str(os).empty() || dyn::str(os) == "generic";
}

void add_feature_lines(utils::Summary& summary, const Value& testbed, const std::string& device,
                       const std::string& feature, const LearnedFeature& files, bool last) {
  auto add = [&](const std::string& text) { summary.add_message(Value(text)); };
  if (dyn::truthy(files.exception)) {
    add(" Could not learn feature '" + feature + "'");
    add(" -  Exception:      " + dyn::str(files.exception));
    if (files.ops.is_none() && files.console.is_none()) {
      add(without_os(testbed, device) ? " -  Mandatory field 'os' was not given in the yaml file"
                                      : " -  Feature not yet developed for this os");
      if (!last) summary.add_sep_line();
      return;
    }
  } else {
    add(" Learnt feature '" + feature + "'");
  }
  add(" -  Ops structure:  " + dyn::str(files.ops));
  add(" -  Device Console: " + dyn::str(files.console));
  if (!last) summary.add_sep_line();
}

void print_summary(const DeviceRecord& r, const Value& testbed) {
  utils::Summary summary("Zavik Learn Summary for device " + r.name, 80);
  if (r.connected) {
    summary.add_message(Value(" Connected to " + r.name));
    summary.add_message(Value(" -   Log: " + *r.connected));
  } else {
    summary.add_message(Value(" Device '" + r.name + "' does not exists in the  Testbed file"));
  }
  summary.add_sep_line();
  for (std::size_t i = 0; i < r.features.size(); ++i)
    add_feature_lines(summary, testbed, r.name, r.features[i].first, r.features[i].second,
                      i + 1 == r.features.size());
  summary.add_subtitle_line();
  summary.print();
  log().info("\n");
}

// ---- connecting ----

bool same_device(const Value& a, const Value& b) {
  return a.is_object() && b.is_object() && a.obj() == b.obj();
}

// The connection chosen for the device by its name, else by its alias; None when neither is.
Value chosen_via(const Value& device, const Value& vias) {
  auto* table = vias.as<dyn::Dict>();
  if (const Value* via = table->find(dyn::getattr(device, "name"))) return *via;
  if (const Value* by_alias = table->find(dyn::getattr(device, "alias", Value()))) return *by_alias;
  return Value();
}

void connect(const Value& device, const std::string& logfile, const Value& vias) {
  dyn::Kwargs kwargs;
  kwargs.set("log_stdout", Value(false));
  kwargs.set("logfile", Value(logfile));
  kwargs.set("init_config_commands", Value(dyn::List::make()));
  if (Value via = chosen_via(device, vias); !via.is_none()) kwargs.set("via", via);
  dyn::call_method(device, "connect", {}, std::move(kwargs));
}

// Ends, with the scope, the programs started ahead that a failed connect left waiting.
struct PrestartedPrograms {
  PrestartedPrograms() = default;
  PrestartedPrograms(const PrestartedPrograms&) = delete;
  PrestartedPrograms& operator=(const PrestartedPrograms&) = delete;
  ~PrestartedPrograms() { trasko::end_prestarted(); }
};

// Connects the named devices that the testbed holds (by name, else by alias), in order and each
// once (a device named twice, or by name and alias, is connected once), and starts each one's
// record; a name the testbed lacks gets a record of its own. The devices' programs all start and log in at
// once, so that their start-ups and logins overlap; each device then takes over its logged-in session, one
// after another. Returns the connected devices.
std::vector<Value> connect_devices(const std::vector<std::string>& names, const std::string& directory,
                                   const Value& testbed, const Value& vias, SummaryTable& table) {
  // Each name with its device, None for a name the testbed lacks; repeats of a device left out.
  std::vector<std::pair<std::string, Value>> plan;
  std::vector<std::pair<Value, Value>> programs;
  for (const std::string& name : names) {
    Value device = find_device(testbed, name);
    if (device.is_none()) {
      plan.emplace_back(name, Value());
      continue;
    }
    if (std::any_of(programs.begin(), programs.end(),
                    [&](const auto& p) { return same_device(p.first, device); }))
      continue;
    plan.emplace_back(name, device);
    programs.emplace_back(device, chosen_via(device, vias));
  }
  PrestartedPrograms waiting;
  trasko::prestart(programs);
  std::vector<Value> connected;
  for (const auto& [name, device] : plan) {
    if (device.is_none()) {
      table.start(name, std::nullopt);
      continue;
    }
    std::string logfile = directory + "/" + file_stem("connection_" + dyn::file_safe_name(name)) + ".txt";
    connect(device, logfile, vias);
    connected.push_back(device);
    table.start(dyn::str(dyn::getattr(device, "name")), logfile);
  }
  return connected;
}

}  // namespace

// ---- the command ----

std::vector<std::string> all_learnable_features() {
  auto package = dyn::import_module("zavik.libs.ops");
  const std::string& dir = package->path().at(0);
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!it->is_directory()) continue;
    if (std::find(EXCLUDE_OPS.begin(), EXCLUDE_OPS.end(), name) != EXCLUDE_OPS.end()) continue;
    names.push_back(std::move(name));
  }
  if (ec) dyn::raise_os_error(ec.value(), dir);
  std::sort(names.begin(), names.end());
  names.push_back(kConfig);
  return names;
}

dyn::Class* LearnCommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("LearnCommand", kModule, {tolvar::cli::Command::class_object()},
                                             [] { return std::make_shared<LearnCommand>(); });
  return c;
}

LearnCommand::LearnCommand() : Command(command_info()), vias(dyn::Dict::make()) {
  declare_arguments(*parser);
}

dyn::Ref<Namespace> LearnCommand::parse_args(const std::vector<std::string>& argv) {
  return parse_args_keeping_unknown(*this, argv);
}

Value LearnCommand::run(const dyn::Ref<Namespace>& args) {
  dyn::children::InterruptGuard interrupts;
  failures_ = false;
  Value ns(args);
  Value testbed_file = dyn::getattr(ns, "testbed_file");
  if (!dyn::truthy(testbed_file))
    throw dyn::Exception("No --testbed-file provided, zavik learn --help for usage");
  // The help promises comma-separated lists: "ospf,bgp" is two features.
  std::vector<std::string> ops_list = comma_separated(texts(dyn::getattr(ns, "ops")));
  if (ops_list.empty()) throw dyn::Exception("No feature provided, zavik learn --help for usage");

  Value testbed = conf::Zavik::init(testbed_file);
  std::vector<std::string> devices = comma_separated(texts(dyn::getattr(ns, "devices")));
  if (devices.empty()) devices = texts(dyn::getattr(testbed, "devices"));
  vias = Value(dyn::Dict::make());
  vias = via_table(dyn::getattr(ns, "via"));
  std::string directory = dyn::str(dyn::getattr(ns, "output"));
  Value archive_dir = dyn::getattr(ns, "archive_dir");
  bool archived = directory != "." && dyn::truthy(archive_dir);
  // Both output directories are checked before anything is learned.
  dyn::make_output_directory(directory);
  if (archived) dyn::make_output_directory(dyn::str(archive_dir));

  _learn_ops(std::move(ops_list), devices, directory, testbed,
             dyn::truthy(dyn::getattr(ns, "single_process")));

  if (archived) {
    std::string base = (fs::path(dyn::str(archive_dir)) / "snapshot").string();
    log().info("Creating archive file: " + base + ".zip");
    dyn::make_archive(base, "zip", directory);
  }
  return failures_ ? Value(1) : Value();
}

void LearnCommand::_learn_ops(std::vector<std::string> ops_list, const std::vector<std::string>& devices,
                              const std::string& directory, const Value& testbed, bool single) {
  if (ops_list.size() == 1 && ops_list.front() == "all") ops_list = all_learnable_features();
  log().info("\nLearning '" + dyn::repr(list_of(ops_list)) + "' on devices '" + dyn::repr(list_of(devices)) +
             "'");

  SummaryTable table;
  std::vector<Value> connected = connect_devices(devices, directory, testbed, vias, table);
  if (connected.empty()) {
    failures_ = true;
    log().error("No devices provided exists");
    return;
  }

  // One worker per device, forked once and given the features one after another.
  std::optional<tolvar::WorkerGroup> workers;
  if (!single)
    workers.emplace(connected.size(), [&](std::size_t i, const Value& feature) {
      return _retrieve_ops(connected[i], dyn::str(feature), directory).to_value();
    });
  for (const std::string& feature : tolvar::progress(ops_list)) {
    std::vector<LearnedFeature> results;
    if (workers) {
      for (const Value& sent : workers->call(Value(feature)))
        results.push_back(LearnedFeature::from_value(sent));
    } else {
      for (const Value& device : connected) results.push_back(_retrieve_ops(device, feature, directory));
    }
    for (const LearnedFeature& result : results) table.add(feature, result);
  }
  workers.reset();
  for (const DeviceRecord& r : table.records()) {
    failures_ = failures_ || !r.connected ||
                std::any_of(r.features.begin(), r.features.end(),
                            [](const auto& f) { return dyn::truthy(f.second.exception); });
    print_summary(r, testbed);
  }
}

Value LearnedFeature::to_value() const {
  return Value(dyn::Tuple::make({ops, console, exception, device}));
}

LearnedFeature LearnedFeature::from_value(const Value& v) {
  std::vector<Value> members = dyn::iterate(v);
  if (members.size() != 4) throw dyn::ValueError("a learning result has four members, not " + dyn::repr(v));
  return {members[0], members[1], members[2], members[3]};
}

LearnedFeature LearnCommand::_retrieve_ops(const Value& device, const std::string& feature,
                                           const std::string& directory) {
  FeatureFiles files(directory, feature, device);
  Value name = dyn::getattr(device, "name");
  bool config = feature == kConfig;
  Value feature_class;
  if (!config) {
    try {
      feature_class = dyn::call(ops_utils("get_ops"), {Value(feature), device});
    } catch (const dyn::LookupError&) {
      write_exception(files.exception,
                      {feature + " is not yet developed for device " + dyn::str(name), dyn::current_error()});
      return {Value(), Value(), Value(files.exception), name};
    }
  }

  std::optional<Failure> failure;
  Value learned;  // the running configuration, or the feature object
  try {
    ConsoleRedirect redirect(logger_of(device), files.console);
    if (config) {
      learned = dyn::call_method(dyn::getattr(device, "api"), "get_running_config_dict");
    } else {
      learned = dyn::call(feature_class, {device});
      dyn::call_method(learned, "learn");
    }
  } catch (const dyn::Exception&) {
    failure = current_failure();
  }

  std::optional<std::string> ops_file;
  if (!learned.is_none()) {
    try {
      write_parsed_json(files.ops, config ? learned : feature_form(learned, feature, device));
      ops_file = files.ops;
    } catch (const dyn::Exception&) {
      if (!failure) failure = current_failure();
    }
  }
  if (failure) write_exception(files.exception, *failure);
  return {text_or_none(ops_file), Value(files.console), failure ? Value(files.exception) : Value(), name};
}

void init_learn_command_module(dyn::Module& m) {
  m.set("LearnCommand", LearnCommand::class_object()->self());
  m.set("log", Value(logging::getLogger(kModule)));
  auto exclude = dyn::List::make();
  for (std::string_view name : EXCLUDE_OPS) exclude->append(Value(std::string(name)));
  m.set("EXCLUDE_OPS", Value(exclude));
  m.set("OpsDir", Value(dyn::import_module("zavik.libs.ops")->path().at(0)));
}

}  // namespace zavik::cli::commands
