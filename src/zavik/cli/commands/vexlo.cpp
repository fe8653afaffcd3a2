#include "zavik/cli/commands/vexlo.hpp"

#include <algorithm>
#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/kadret/utils.hpp"
#include "tolvar/pcall.hpp"
#include "tolvar/progress.hpp"
#include "zavik/cli/commands/support.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/utils/summary.hpp"

namespace zavik::cli::commands {

using dyn::Value;
using tolvar::cli::Namespace;
namespace logging = dyn::logging;

namespace {

constexpr const char* kModule = "zavik.cli.commands.vexlo";
constexpr const char* kDefaultConnection = "rest";

logging::Logger& log() {
  static dyn::Ref<logging::Logger> logger = logging::getLogger(kModule);
  return *logger;
}

tolvar::cli::CommandInfo command_info() {
  return {
      .name = "vexlo",
      .help = "Command to learn VEXLO features and save to file (Prototype)",
      .description =
          "\nCommand to learn VEXLO features and save to fil (Prototype)\n\n"
          "    Available features: Interface, isis, ospf",
      .usage =
          "{prog} [commands] [options]\n"
          "\n"
          "Example\n"
          "-------\n"
          "  {prog} interface --testbed-file tb.yaml --output snapshot1\n",
  };
}

void declare_arguments(tolvar::cli::ArgumentParser& p) {
  p.add_argument({"feature"}, {.nargs = Value("*"),
                               .default_value = Value(dyn::List::make()),
                               .help = "List of Feature to learn, comma separated, interface, isis; all can "
                                       "instead be provided to learn all features"});
  add_learning_options(p);
}

Value list_of(const std::vector<std::string>& names) {
  auto list = dyn::List::make();
  for (const auto& name : names) list->append(Value(name));
  return Value(list);
}

const std::string_view* feature_path(const std::string& feature) {
  for (const auto& [name, path] : FEATURES)
    if (name == feature) return &path;
  return nullptr;
}

// The connection chosen for the device: its name's `--via` entry, else its alias's, else "rest".
std::string chosen_connection(const Value& device, const Value& vias) {
  auto* table = vias.as<dyn::Dict>();
  if (const Value* by_name = table->find(dyn::getattr(device, "name"))) return dyn::str(*by_name);
  if (const Value* by_alias = table->find(dyn::getattr(device, "alias", Value()))) return dyn::str(*by_alias);
  return kDefaultConnection;
}

// ---- the files of one feature on one device ----

// The feature as the first word of its file names: "/" becomes "-", leading "-" dropped.
std::string file_word(const std::string& feature) {
  std::string word = dyn::file_safe_name(feature);
  word.erase(0, std::min(word.find_first_not_of('-'), word.size()));
  return word;
}

struct FeatureFiles {
  FeatureFiles(const std::string& directory, const std::string& feature, const Value& device) {
    std::string prefix = directory + "/" + file_word(feature) + "_" +
                         dyn::file_safe_name(dyn::str(dyn::getattr(device, "os", Value()))) + "_" +
                         dyn::file_safe_name(dyn::str(dyn::getattr(device, "name")));
    feature_file = prefix + "_feature.txt";
    exception = prefix + "_exception.txt";
  }
  std::string feature_file, exception;
};

// Removes what an earlier run left under the other name of the pair, so that the files of a
// feature always describe the last run. A file that stays is said, and the run goes on.
void remove_stale(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) log().warning("%s is left from an earlier run: %s", {Value(path), Value(ec.message())});
}

// The data the device's controller gives for the feature.
Value retrieve(const Value& device, const std::string& feature, const std::string& connection) {
  if (const std::string_view* path = feature_path(feature)) {
    try {
      return dyn::call_method(device, "parse", {Value(std::string(*path))}, {{"alias", Value(connection)}});
    } catch (const extractor::util::SchemaEmptyParserError&) {
      return Value(dyn::Dict::make());
    }
  }
  Value open =
      dyn::getitem(dyn::getattr(dyn::getattr(device, "connectionmgr"), "connections"), Value(connection));
  return dyn::call_method(dyn::call_method(open, "get", {Value(feature)}), "json");
}

// ---- the summary of each device ----

// The device has no os of its own: the testbed gave none, or the generic one.
bool without_os(const Value& testbed, const Value& name) {
  Value os = dyn::getattr(dyn::getitem(dyn::getattr(testbed, "devices"), name), "os", Value());
  return os.is_none() || dyn::str(os).empty() || dyn::str(os) == "generic";
}

void add_feature_lines(utils::Summary& summary, const Value& testbed, const Value& device,
                       const std::string& feature, const Value& files) {
  auto add = [&](const std::string& text) { summary.add_message(Value(text)); };
  Value exception = dyn::getitem(files, Value("exception"));
  if (dyn::truthy(exception)) {
    add(" Could not learn '" + feature + "'");
    add(" -  Exception:      " + dyn::str(exception));
    add(without_os(testbed, device) ? " -  Mandatory field 'os' was not given in the yaml file"
                                    : " -  Feature not yet developed for this os");
  } else {
    add(" Learnt '" + feature + "'");
    add(" -  output:  " + dyn::str(dyn::getitem(files, Value("feature"))));
  }
}

// What the summary of one device asked for shows: whether it was connected (false: the testbed
// lacks it) and, per feature in the order first learnt, the files of its retrieval.
struct DeviceRecord {
  std::string name;
  bool connected;
  dyn::Ref<dyn::Dict> features = dyn::Dict::make();  // feature -> {"console", "feature", "exception"}
};

class SummaryTable {
 public:
  // A new record for the device; an earlier record of that name is replaced in its place.
  void start(const std::string& name, bool connected) {
    if (DeviceRecord* r = find(name))
      *r = {name, connected};
    else
      records_.push_back({name, connected});
  }
  // Files one retrieval result (feature file, console file, exception file, device name) under the
  // feature in its device's record; a feature learnt again keeps its place.
  void add(const std::string& feature, const Value& result) {
    std::vector<Value> members = dyn::iterate(result);
    if (members.size() != 4)
      throw dyn::ValueError("a retrieval result has four members, not " + dyn::repr(result));
    DeviceRecord* r = find(dyn::str(members[3]));
    if (!r) throw dyn::KeyError(members[3]);
    r->features->set(Value(feature), Value(dyn::Dict::of({{Value("console"), members[1]},
                                                          {Value("feature"), members[0]},
                                                          {Value("exception"), members[2]}})));
  }
  const std::vector<DeviceRecord>& records() const { return records_; }

 private:
  DeviceRecord* find(const std::string& name) {
    for (DeviceRecord& r : records_)
      if (r.name == name) return &r;
    return nullptr;
  }
  std::vector<DeviceRecord> records_;
};

void print_summary(const DeviceRecord& record, const Value& testbed) {
  utils::Summary summary("Zavik VEXLO Summary for device " + record.name, 80);
  if (record.connected)
    summary.add_message(Value(" Connected to " + record.name));
  else
    summary.add_message(Value(" Device '" + record.name + "' does not exists in the  Testbed file"));
  summary.add_sep_line();
  std::size_t left = record.features->size();
  for (const auto& [feature, files] : record.features->items()) {
    add_feature_lines(summary, testbed, Value(record.name), dyn::str(feature), files);
    if (--left) summary.add_sep_line();
  }
  summary.add_subtitle_line();
  summary.print();
  log().info("\n");
}

// Whether every feature of the record was learnt (and its device was there to learn from).
bool all_learnt(const DeviceRecord& record) {
  if (!record.connected) return false;
  for (const auto& [feature, files] : record.features->items())
    if (dyn::truthy(dyn::getitem(files, Value("exception")))) return false;
  return true;
}

}  // namespace

// ---- the command ----

dyn::Class* VexloCommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("VexloCommand", kModule, {tolvar::cli::Command::class_object()},
                                             [] { return std::make_shared<VexloCommand>(); });
  return c;
}

VexloCommand::VexloCommand() : Command(command_info()), vias(dyn::Dict::make()) {
  declare_arguments(*parser);
}

dyn::Ref<Namespace> VexloCommand::parse_args(const std::vector<std::string>& argv) {
  return parse_args_keeping_unknown(*this, argv);
}

Value VexloCommand::run(const dyn::Ref<Namespace>& args) {
  Value ns(args);
  Value testbed_file = dyn::getattr(ns, "testbed_file");
  if (!dyn::truthy(testbed_file))
    throw dyn::Exception("No --testbed-file provided, zavik vexlo --help for usage");
  std::vector<std::string> features = texts(dyn::getattr(ns, "feature"));
  if (features.empty()) throw dyn::Exception("No feature provided, zavik vexlo --help for usage");

  Value testbed = conf::Zavik::init(testbed_file);
  std::vector<std::string> devices = texts(dyn::getattr(ns, "devices"));
  if (devices.empty()) devices = texts(dyn::getattr(testbed, "devices"));
  vias = via_table(dyn::getattr(ns, "via"));
  std::string directory = dyn::str(dyn::getattr(ns, "output"));
  make_directories(directory);

  bool learnt = _learn_feature(std::move(features), devices, directory, testbed,
                               dyn::truthy(dyn::getattr(ns, "single_process")));
  return learnt ? Value() : Value(1);
}

bool VexloCommand::_learn_feature(std::vector<std::string> feature_list,
                                  const std::vector<std::string>& devices, const std::string& directory,
                                  const Value& testbed, bool single) {
  if (feature_list.size() == 1 && feature_list.front() == "all") {
    feature_list.clear();
    for (const auto& [name, path] : FEATURES) feature_list.emplace_back(name);
  }
  log().info("\nLearning '" + dyn::repr(list_of(feature_list)) + "' on devices '" +
             dyn::repr(list_of(devices)) + "'");

  // Each device once, however often it is asked for: a second worker would write its files too.
  SummaryTable table;
  std::vector<Value> connected;
  Value container = dyn::getattr(testbed, "devices");
  for (const std::string& id : devices) {
    if (!dyn::contains(container, Value(id))) {
      table.start(id, false);
      continue;
    }
    Value device = dyn::getitem(container, Value(id));
    if (std::any_of(connected.begin(), connected.end(),
                    [&](const Value& d) { return d.obj() == device.obj(); }))
      continue;
    Value connection(chosen_connection(device, vias));
    dyn::call_method(device, "connect", {}, {{"via", connection}, {"alias", connection}});
    connected.push_back(device);
    table.start(dyn::str(dyn::getattr(device, "name")), true);
  }
  if (connected.empty()) {
    log().error("No devices provided exists");
    return false;
  }

  for (const std::string& feature : tolvar::progress(feature_list)) {
    std::vector<Value> results;
    if (single) {
      for (const Value& device : connected) results.push_back(_retrieve_feature(device, feature, directory));
    } else {
      results = tolvar::run_workers(connected.size(), [&](std::size_t i) {
        return _retrieve_feature(connected[i], feature, directory);
      });
    }
    for (const Value& result : results) table.add(feature, result);
  }

  bool learnt = true;
  for (const DeviceRecord& record : table.records()) {
    print_summary(record, testbed);
    learnt = learnt && all_learnt(record);
  }
  return learnt;
}

Value VexloCommand::_retrieve_feature(const Value& device, const std::string& feature,
                                      const std::string& directory) {
  FeatureFiles files(directory, feature, device);
  Value name = dyn::getattr(device, "name");
  std::string connection = chosen_connection(device, vias);
  // Each file is written completely or not at all (a new file renamed into place), so a failure
  // never leaves a feature file that looks like data.
  try {
    write_parsed_json(files.feature_file, retrieve(device, feature, connection));
  } catch (const dyn::Exception&) {
    std::string text = "Issue while learning the feature\n\n" +
                       tolvar::kadret::format_filter_exception(*dyn::current_error());
    dyn::write_file_atomically(files.exception, text);
    remove_stale(files.feature_file);
    return Value(dyn::Tuple::make({Value(), Value(), Value(files.exception), name}));
  }
  remove_stale(files.exception);
  return Value(dyn::Tuple::make({Value(files.feature_file), Value(), Value(), name}));
}

void init_vexlo_command_module(dyn::Module& m) {
  m.set("VexloCommand", VexloCommand::class_object()->self());
  m.set("log", Value(logging::getLogger(kModule)));
  auto features = dyn::Dict::make();
  for (const auto& [name, path] : FEATURES) features->set(Value(std::string(name)), Value(std::string(path)));
  m.set("FEATURES", Value(features));
  m.set("pcall", tolvar::pcall_function());
}

}  // namespace zavik::cli::commands
