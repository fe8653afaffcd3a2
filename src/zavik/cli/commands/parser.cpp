/*
 * Turns show commands into parsed JSON, or raw text, for the devices of a testbed. A run stores
 * its settings in the command object, loads the testbed and goes through the devices in turn; each
 * is connected, each command is matched to a parser, and the result goes either to files or to
 * standard output. A null summary marks the standard output mode all the way down. Failures of
 * single commands only raise a shared flag that becomes the exit status, while a missing device or
 * a failed connection leaves the run as an exception.
 */
#include "zavik/cli/commands/parser.hpp"

#include <filesystem>
#include <functional>

#include "dyn/archive.hpp"
#include "dyn/children.hpp"
#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/kadret/utils.hpp"
#include "tolvar/progress.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/indexreader.hpp"

namespace zavik::cli::commands {

using dyn::Value;
using tolvar::cli::Namespace;
using utils::Summary;
namespace logging = dyn::logging;

namespace {

constexpr const char* kModule = "zavik.cli.commands.parser";

// The static reference keeps the logger alive for the life of the process, so returning a plain
// reference to it is sound.
logging::Logger& log() {
  static dyn::Ref<logging::Logger> logger = logging::getLogger(kModule);
  return *logger;
}

// The parser library sits above the commands: its lookups are reached by their dotted names.
Value parser_lookup(const char* name) {
  return dyn::getattr(Value(dyn::import_module("zavik.libs.parser.utils")), name);
}

tolvar::cli::CommandInfo command_info() {
  return {
      .name = "parse",
      .help = "Command to parse show commands",
      .description =
          "\n    Parse CLI commands into native nested data structures, one per show command and device.\n   "
          " ",
      .usage =
          "{prog} [commands] [options]\n"
          "\n"
          "Example\n"
          "-------\n"
          "  {prog} \"show interfaces\" --testbed-file /path/to/testbed.yaml --devices uut\n"
          "  {prog} \"show interfaces\" --testbed-file /path/to/testbed.yaml --devices uut --output "
          "my_parsed_output/\n"
          "  {prog} \"show interfaces\" \"show version\" --testbed-file /path/to/testbed.yaml --devices "
          "helper\n",
  };
}

// Both word lists may be empty. No commands means that each device is connected and nothing is run
// on it; no devices means every device of the testbed. The archive directory has an effect only
// together with --output, because the archive is made from the output directory.
void declare_arguments(tolvar::cli::ArgumentParser& p) {
  p.add_argument({"commands"}, {.nargs = Value("*"),
                                .help = "Show command(s) to parse, all can instead be provided to parse all "
                                        "commands",
                                .metavar = "COMMANDS"});
  p.add_argument({"--testbed-file"}, {.required = true, .help = "specify testbed_file yaml"});
  p.add_argument({"--devices"}, {.nargs = Value("*"), .help = "Devices to issue commands to"});
  p.add_argument({"--output"}, {.help = "Directory to store output files to.\nWhen not provided, prints "
                                        "parsed JSON output to screen. (Optional)"});
  p.add_argument({"--via"},
                 {.nargs = Value("*"), .help = "List of connection to use per device \"vrenn-1:ssh\""});
  p.add_argument({"--fuzzy"}, {.action = "store_true", .help = "Enable fuzzy matching for commands"});
  p.add_argument({"--raw"}, {.action = "store_true", .help = "Store device output without parsing it"});
  p.add_argument({"--timeout"}, {.type = tolvar::cli::int_type(), .help = "Devices execution timeout"});
  p.add_argument({"--developer"}, {.action = "store_true", .help = "Parser coloured developer mode"});
  p.add_argument({"--archive-dir"}, {.help = "Directory to store a .zip of the output", .metavar = ""});
}

// The index of the parser library: its commands and, per command, the os tokens that parse it.
Value read_parser_index() {
  auto package = dyn::import_module("zavik.libs.parser");
  // The index is expected in the first directory of the package's search path. A file that is not
  // there and a reader that returns something other than text end in the same error, before any
  // device is contacted.
  std::string path = (std::filesystem::path(package->path().at(0)) / "parsers.json").string();
  Value text = std::filesystem::is_regular_file(path) ? indexreader::get_parsers_json() : Value();
  if (!text.is_str())
    throw dyn::Exception(
        "parsers.json does not exists, make sure you are running with latest version of zavik.libs.parsers");
  return dyn::json::loads(text.as_str());
}

void write_text(const std::string& path, std::string_view text) {
  dyn::write_file_atomically(path, text);
}

// The handler lists of the root logger and of the device's logger, put back whatever way the
// command's run ends.
class HandlerGuard {
 public:
  // Copies of the lists are saved, not references to them: a handler added to or removed from the
  // live list during the run would otherwise show up in the saved one too. The logger is held by
  // reference and must outlive the guard.
  explicit HandlerGuard(logging::Logger& device_log)
      : device_log_(device_log),
        root_saved_(copy(logging::root().handlers())),
        device_saved_(copy(device_log.handlers())) {}
  ~HandlerGuard() {
    logging::root().setHandlers(root_saved_);
    device_log_.setHandlers(device_saved_);
  }
  // A copied guard would put the saved handlers back a second time, at the end of its own life.
  HandlerGuard(const HandlerGuard&) = delete;
  HandlerGuard& operator=(const HandlerGuard&) = delete;

 private:
  // Makes a new list that holds the same handler objects; the handlers themselves are shared.
  static dyn::Ref<dyn::List> copy(const dyn::Ref<dyn::List>& list) { return dyn::List::make(list->items); }
  logging::Logger& device_log_;
  dyn::Ref<dyn::List> root_saved_, device_saved_;
};

}  // namespace

// For example, "show ip route | include lo" becomes "show-ip-route-pipe-include-lo" before the
// general name check. The blanks on both sides of "|" stay visible as dashes.
std::string file_safe_command(std::string_view command) {
  std::string out;
  for (char c : command) {
    if (c == ' ')
      out += '-';
    else if (c == '|')
      out += "pipe";
    else
      out += c;
  }
  return dyn::file_safe_name(std::move(out));
}

// The runtime class is built on the first call and shared afterwards. Asking for the parent's
// class object here makes sure that the parent exists first.
dyn::Class* ParserCommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("ParserCommand", kModule, {tolvar::cli::Command::class_object()},
                                             [] { return std::make_shared<ParserCommand>(); });
  return c;
}

// The table of connection choices starts as an empty dict and not as None, because the device step
// reads it as a dict without checking.
ParserCommand::ParserCommand() : Command(command_info()), vias(dyn::Dict::make()) {
  declare_arguments(*parser);
}

dyn::Ref<Namespace> ParserCommand::parse_args(const std::vector<std::string>& argv) {
  return parse_args_keeping_unknown(*this, argv);
}

// Picks the index keys that can be sent as they stand: a "{" marks a command that needs arguments,
// and "tokens" is an index entry of its own, not a command. With an index of {"show a": {"x":
// ...}, "show b {n}": {"x": ...}, "tokens": ...} and a device whose os is "x", only "show a" is
// returned. A device without an os is looked up with None.
std::vector<std::string> ParserCommand::_filter_all_commands(const Value& data, const Value& device) {
  std::vector<std::string> commands;
  Value os = dyn::getattr(device, "os", Value());
  for (const Value& command : dyn::iterate(data)) {
    const std::string& text = command.as_str();
    if (text.find('{') != std::string::npos || text == "tokens") continue;
    if (dyn::contains(dyn::getitem(data, command), os)) commands.push_back(text);
  }
  return commands;
}

Value ParserCommand::run(const dyn::Ref<Namespace>& args) {
  // Declared first so that it is destroyed last and covers the whole run, from reading the index
  // to packing the archive.
  dyn::children::InterruptGuard interrupts;
  // The object can be run more than once, so a failure of an earlier run must not reach this run's
  // exit status.
  failures_ = false;
  Value ns(args);
  raw = dyn::truthy(dyn::getattr(ns, "raw"));
  timeout = dyn::getattr(ns, "timeout");
  fuzzy = dyn::truthy(dyn::getattr(ns, "fuzzy"));
  Value output = dyn::getattr(ns, "output");
  Value archive_dir = dyn::getattr(ns, "archive_dir");

  // Every match goes through the process-wide engine, so once the developer package has installed
  // its instrumented engine, the parsers use it without anything more to do here.
  if (dyn::truthy(dyn::getattr(ns, "developer"))) dyn::import_module("zavik.pivrana");

  // Read once and handed to every device; it is needed only to expand "all", yet a missing index
  // stops the run whatever the commands are.
  Value index = read_parser_index();

  vias = via_table(dyn::getattr(ns, "via"));

  Value testbed = conf::Zavik::init(dyn::getattr(ns, "testbed_file"));
  // The output directories are checked before any device is asked anything.
  if (dyn::truthy(output)) dyn::make_output_directory(dyn::str(output));
  if (dyn::truthy(output) && dyn::truthy(archive_dir)) dyn::make_output_directory(dyn::str(archive_dir));
  std::vector<std::string> names = texts(dyn::getattr(ns, "devices"));
  if (names.empty()) names = texts(dyn::getattr(testbed, "devices"));
  // An exception from one device ends this loop: the devices after it are not visited and no
  // archive is made. Failed commands do not throw, so they do not stop later devices or the
  // archive.
  for (const std::string& name : names) run_device(testbed, name, args, index);

  if (dyn::truthy(output) && dyn::truthy(archive_dir)) {
    // The base path has no extension, since the archive format supplies ".zip". The whole output
    // directory is packed, including exception files and anything else that lies in it.
    std::string base = (std::filesystem::path(dyn::str(archive_dir)) / "snapshot").string();
    log().info("Creating archive file: " + base + ".zip");
    dyn::make_archive(base, "zip", dyn::str(output));
  }
  return failures_ ? Value(1) : Value();
}

void ParserCommand::run_device(const Value& testbed, const std::string& name, const dyn::Ref<Namespace>& args,
                               const Value& index) {
  Value ns(args);
  std::vector<std::string> commands = texts(dyn::getattr(ns, "commands"));
  Value device;
  try {
    device = find_device(testbed, name);
  } catch (const dyn::Exception&) {
    // A testbed whose devices cannot be searched has no such device: the error below says so.
  }
  // Covers both a search that threw and one that found nothing.
  if (device.is_none()) throw dyn::Exception("Could not find device '" + name + "' in Testbed file");
  Value directory = dyn::getattr(ns, "output");
  bool has_directory = dyn::truthy(directory);
  std::string device_name = dyn::str(dyn::getattr(device, "name"));
  std::string connection_log;
  dyn::Ref<Summary> summary;
  // The summary exists exactly when a directory was given; the later steps test the pointer to
  // choose between summary lines and log messages.
  if (has_directory) {
    make_directories(dyn::str(directory));
    summary = std::make_shared<Summary>(
        std::string("Zavik ") + (raw ? "Execute" : "Parse") + " Summary for " + device_name, 80);
    connection_log =
        dyn::str(directory) + "/" + file_stem("connection_" + dyn::file_safe_name(device_name)) + ".txt";
  }

  dyn::Kwargs connection_kwargs;
  connection_kwargs.set("log_stdout", Value(false));
  if (has_directory) connection_kwargs.set("logfile", Value(connection_log));
  // Replaces the false set above when the level is more verbose than INFO, so the session is also
  // shown on standard output.
  if (loglevel < logging::INFO) connection_kwargs.set("log_stdout", Value(true));
  auto* table = vias.as<dyn::Dict>();
  // A choice given for the device's name wins over one given for its alias. With {"vrenn-1":
  // "ssh"}, the device "vrenn-1" connects via "ssh"; a device found under neither key gets no
  // "via" argument at all.
  if (const Value* via = table->find(Value(device_name)))
    connection_kwargs.set("via", *via);
  else if (const Value* by_alias = table->find(dyn::getattr(device, "alias", Value())))
    connection_kwargs.set("via", *by_alias);
  connection_kwargs.set("init_config_commands", Value(dyn::List::make()));
  dyn::call_method(device, "connect", {}, std::move(connection_kwargs));

  // None and 0 both leave the device's own timeout alone. Any other value is set once on the
  // device's execute service instead of being passed with each call.
  if (!timeout.is_none() && dyn::truthy(timeout))
    dyn::setattr(dyn::getattr(device, "execute"), "timeout", timeout);
  if (summary) {
    summary->add_message(Value(" Connected to " + device_name));
    summary->add_message(Value(" -  Log: " + connection_log));
    summary->add_sep_line();
  }
  // Only a lone "all" is expanded; next to other words it is looked up like an ordinary command.
  // The list is local to this device, so each device gets the commands for its own os.
  if (commands.size() == 1 && commands.front() == "all") commands = _filter_all_commands(index, device);

  Value developer = dyn::getattr(ns, "developer");
  auto each = [&](const std::string& command) {
    run_command(device, command, directory, summary, developer);
  };
  // The progress display is used at INFO and more verbose levels; quieter runs go through the same
  // commands without it.
  if (loglevel <= logging::INFO) {
    for (const std::string& command : tolvar::progress(commands)) each(command);
  } else {
    for (const std::string& command : commands) each(command);
  }
  if (summary) summary->print();
}

void ParserCommand::run_command(const Value& device, const std::string& command, const Value& directory,
                                const dyn::Ref<Summary>& summary, const Value& developer) {
  // Without fuzzy matching the lookup gives one pair, the parser data and its arguments. With it,
  // the lookup gives a sequence of triples: command template, parser data and arguments. Each
  // triple is run as a command of its own, so one input can yield several results.
  Value found;
  try {
    found = dyn::call(parser_lookup("get_parser"), {Value(command), device}, {{"fuzzy", Value(fuzzy)}});
  } catch (const dyn::Exception&) {
    // The failure is recorded and reported, then the method returns normally, so the device's
    // remaining commands still run.
    failures_ = true;
    std::string message = "Could not find parser for '" + command + "'";
    if (summary) {
      summary->add_message(Value(message));
      summary->add_sep_line();
    } else {
      log().error(message);
    }
    return;
  }
  if (!fuzzy) {
    std::vector<Value> pair = dyn::iterate(found);
    // A result of the wrong shape is raised, not counted as a failed command, and so ends the
    // whole run.
    if (pair.size() != 2) throw dyn::ValueError("expected a parser and its arguments for '" + command + "'");
    parse(pair[0], device, directory, command, summary, developer, pair[1]);
    return;
  }
  for (const Value& match : dyn::iterate(found)) {
    std::vector<Value> triple = dyn::iterate(match);
    if (triple.size() != 3)
      throw dyn::ValueError(triple.size() < 3 ? "not enough values to unpack (expected 3, got " +
                                                    std::to_string(triple.size()) + ")"
                                              : std::string("too many values to unpack (expected 3)"));
    // Fills the template with its matched arguments to get the command that is sent and that names
    // the files: "show interfaces {name}" with {"name": "Eth1"} becomes "show interfaces Eth1". An
    // argument value that is not text raises a TypeError.
    std::string filled = dyn::str(triple[0]);
    for (const Value& key : dyn::iterate(triple[2])) {
      const Value value = dyn::getitem(triple[2], key);
      if (!value.is_str())
        throw dyn::TypeError("replace() argument 2 must be str, not " + dyn::type_name(value));
      std::string field = "{" + dyn::str(key) + "}";
      for (std::size_t at; (at = filled.find(field)) != std::string::npos;)
        filled.replace(at, field.size(), value.as_str());
    }
    parse(triple[1], device, directory, filled, summary, developer, triple[2]);
  }
}

namespace {

// Runs the command on the device: its output text, the running configuration's tree or the parsed
// structure.
Value run_on_device(const Value& device, const std::string& command, bool raw) {
  // Raw mode is tested first, so even a running configuration command is then executed as plain
  // text. Otherwise the configuration commands, matched by their exact text, go to the device's
  // api and not to a parser.
  if (raw) return dyn::call_method(device, "execute", {Value(command)});
  for (std::string_view config : conf::base::CONFIG_CMDS)
    if (command == config) return dyn::call_method(dyn::getattr(device, "api"), "get_running_config_dict");
  return dyn::call_method(device, "parse", {Value(command)});
}

// The developer file beside the console file: "x_console.txt" -> "x_console_dev.txt".
std::string developer_path(const std::string& console) {
  // Splits at the last dot, so dots in the directory or device name stay untouched. The path must
  // contain a dot, which the "_console.txt" ending guarantees.
  std::size_t dot = console.rfind('.');
  return console.substr(0, dot) + "_dev." + console.substr(dot + 1);
}

}  // namespace

void ParserCommand::parse(const Value& data, const Value& device, const Value& directory,
                          const std::string& command, const dyn::Ref<Summary>& summary,
                          const Value& developer, Value kwargs) {
  // Only None is replaced by an empty dict; arguments that were passed in are kept.
  if (kwargs.is_none()) kwargs = Value(dyn::Dict::make());
  bool has_directory = dyn::truthy(directory);
  // All files of one command share this prefix. For the device "uut" and "show version", the name
  // given to file_stem is "uut_show-version", and the endings for console, parsed and exception
  // files are added after it, so they cannot be lost in that step.
  std::string prefix = (has_directory ? dyn::str(directory) : std::string()) + "/" +
                       file_stem(dyn::file_safe_name(dyn::str(dyn::getattr(device, "name"))) + "_" +
                                 file_safe_command(command));
  std::string console = prefix + "_console.txt";
  std::string parsed_file = prefix + "_parsed.txt";
  std::string prog_name = raw ? "show command" : "parser";

  Value output;
  {
    logging::Logger& device_log = logger_of(device);
    // The guard lives only for this block: the handlers are back before the results are written,
    // and also on each early return below.
    HandlerGuard restore(device_log);
    // For levels quieter than INFO both handler lists are emptied, so device output does not reach
    // the screen. This must come before the console capture, because setHandlers would drop a
    // handler that the capture had added.
    if (loglevel > logging::INFO) {
      device_log.setHandlers(dyn::List::make());
      logging::root().setHandlers(dyn::List::make());
    }
    if (has_directory) capture_console(device_log, console);
    try {
      output = run_on_device(device, command, raw);
    } catch (const extractor::util::SchemaEmptyParserError&) {
      // This handler stands before the general one, as the first matching handler is taken. An
      // empty result counts as a failure for the exit status but gets no exception file, only a
      // pointer to the console output.
      failures_ = true;
      std::string message = " Parsed command '" + command + "' but it returned empty";
      if (summary) {
        summary->add_message(Value(message));
        summary->add_message(Value(" -  Device Console: " + console));
        summary->add_sep_line();
      } else {
        log().error(message);
      }
      return;
    } catch (const dyn::Exception&) {
      failures_ = true;
      dyn::Ref<dyn::BaseException> error = dyn::current_error();
      std::string heading = "Issue with the " + prog_name + " " + command + "\n\n";
      if (!summary) {
        // Without a summary there is no place for an exception file, so the error goes to the log
        // together with the heading.
        log().log(logging::ERROR, heading, {}, error);
        return;
      }
      std::string exception_file = prefix + "_exception.txt";
      summary->add_message(
          Value(" Could not " + std::string(raw ? "execute" : "parse") + " '" + command + "'"));
      summary->add_message(Value(" -  Exception:      " + exception_file));
      // A device with the os "generic" gets a hint about the missing testbed field in place of the
      // console path.
      if (dyn::str(dyn::getattr(device, "os", Value())) == "generic")
        summary->add_message(Value(" -  Mandatory field 'os' was not given in the yaml file"));
      else
        summary->add_message(Value(" -  Device Console: " + console));
      summary->add_sep_line();
      write_text(exception_file, heading + tolvar::kadret::format_filter_exception(*error));
      return;
    }
  }

  if (summary) {
    if (dyn::truthy(developer)) {
      auto pivrana = dyn::import_module("zavik.pivrana");
      Value module(pivrana);
      // The coloured output and the percentage are read before the reset below, which clears the
      // way for the next command's figures.
      write_text(developer_path(console),
                 dyn::str(dyn::call_method(module, "colour_output")) +
                     "\nDeveloper percentage: " + dyn::str(dyn::call_method(module, "percentage")));
      dyn::call_method(module, "reset");
    }
    summary->add_message(
        Value(std::string(" ") + (raw ? "Executed" : "Parsed") + " command '" + command + "'"));
    // A raw run writes no parsed file, so its summary lists only the console file.
    if (!raw) {
      summary->add_message(Value(" -  Parsed structure: " + parsed_file));
      if (dyn::truthy(developer))
        summary->add_message(Value(" -  Developer console: " + developer_path(console)));
    }
    summary->add_message(Value(" -  Device Console:   " + console));
    summary->add_sep_line();
  }

  if (raw) {
    // With a directory, the raw text is not written here; the console capture is what records it.
    if (!has_directory) std::printf("%s\n", dyn::str(output).c_str());
    return;
  }
  if (has_directory && dyn::truthy(data)) {
    Value exclude;
    try {
      // The keys to exclude are stored inside the parsed structure under "_exclude", so they
      // appear in the JSON file but not in printed output. A parser for which the lookup fails
      // gets an empty list, and the command still counts as parsed.
      exclude = dyn::call(parser_lookup("get_parser_exclude"), {Value(command), device});
    } catch (const dyn::Exception&) {
      exclude = Value(dyn::List::make());
    }
    dyn::setitem(output, Value("_exclude"), exclude);
  }
  if (has_directory)
    write_parsed_json(parsed_file, output);
  else
    std::printf("%s\n", parsed_json(output).c_str());
}

void init_parser_command_module(dyn::Module& m) {
  // Publishes the runtime class under its name, next to the same logger that the functions above
  // use.
  m.set("ParserCommand", ParserCommand::class_object()->self());
  m.set("log", Value(logging::getLogger(kModule)));
}

}  // namespace zavik::cli::commands
