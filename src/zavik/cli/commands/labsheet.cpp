/*
 * Creates a testbed file by handing the work to a plug-in loader. parse_args lets through words
 * the parser does not know, and run looks for the entry point named by the source, makes its
 * loader, and has it write the file and then print the result. The command never reads the device
 * data itself. When no entry point matches, the error lists the names that are registered.
 */
#include "zavik/cli/commands/labsheet.hpp"

#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/entrypoints.hpp"
#include "zavik/cli/commands/support.hpp"

namespace zavik::cli::commands {

using dyn::Value;

namespace {
constexpr const char* kModule = "zavik.cli.commands.labsheet";
// Sources that the help names whose loaders come with packages of their own.
constexpr const char* kUnshipped =
    "'netbox' and 'ansible' need loader packages that this installation does not ship.";

// What the error of an unknown source adds: the sources that the installation has.
std::string known_sources(const Value& source) {
  // The separator is added only once there is text: entries "file" and "inventory" give 'file',
  // 'inventory', and no entries at all give "none".
  std::string text;
  for (const tolvar::cli::EntryPoint& entry : tolvar::cli::entry_points(labsheet::TOPOLOGY_LOADER_GROUP))
    text += (text.empty() ? "" : ", ") + dyn::repr_text(entry.name);
  text = "\nThe sources of this installation: " + (text.empty() ? std::string("none") : text) + ".";
  // The type test comes first because the source need not be text, and as_str is meant for text
  // only. Both names appear in the help, so a user may well try them.
  if (source.is_str() && (source.as_str() == "netbox" || source.as_str() == "ansible"))
    text += " " + std::string(kUnshipped);
  return text;
}
}  // namespace

dyn::Class* LabSheet::class_object() {
  static dyn::Class* c = dyn::Class::builtin("LabSheet", kModule, {tolvar::cli::Subcommand::class_object()},
                                             [] { return std::make_shared<LabSheet>(); });
  return c;
}

LabSheet::LabSheet()
    : Subcommand({.name = "testbed",
                  .help = "create a testbed file automatically",
                  .usage = "{prog} [source] [arguments]"}) {
  // The "?" makes the source optional for the parser, so leaving it out is not a usage error; it
  // surfaces in run, as a source that matches no loader.
  parser->add_argument({"source"}, {.nargs = Value("?"),
                                    .help = "Source of where to retrieve device data. Some options are "
                                            "'interactive', 'file', 'netbox', 'ansible'...",
                                    .metavar = "[source]"});
  parser->add_argument({"--output"}, {.required = true,
                                      .help = "File location to store the newly created Testbed yaml file."});
  parser->epilog =
      "The sources read their own arguments: 'file' (a CSV table) and 'inventory' (a YAML inventory of "
      "groups) read the file given as --path PATH; 'interactive' asks for one device after another. " +
      std::string(kUnshipped);
}

dyn::Ref<tolvar::cli::Namespace> LabSheet::parse_args(const std::vector<std::string>& argv) {
  return parse_args_keeping_unknown(*this, argv);
}

Value LabSheet::run(const dyn::Ref<tolvar::cli::Namespace>& args) {
  Value source = args->get("source");
  for (const tolvar::cli::EntryPoint& entry : tolvar::cli::entry_points(labsheet::TOPOLOGY_LOADER_GROUP)) {
    // The comparison is exact, so "File" does not select "file". A source that is not text skips
    // every entry and ends at the error below.
    if (!source.is_str() || entry.name != source.as_str()) continue;
    // Only the matching entry is loaded, so a plug-in that cannot be loaded does not disturb the
    // use of another source.
    Value loader = dyn::call(entry.load());
    // Writing comes before printing, and an error raised while writing passes out without a result
    // being printed.
    dyn::call_method(loader, "to_testbed_file", {args->get("output")});
    dyn::call_method(loader, "print_result");
    return Value();
  }
  // Reached when no entry matched, which includes a group with no entries; known_sources then
  // completes the message with what could have been given.
  throw dyn::Exception("tolvar.topology.loader is a required dependency for this command. '" +
                       dyn::str(source) + "' source cannot be found." + known_sources(source));
}

void init_labsheet_module(dyn::Module& m) {
  m.set("LabSheet", LabSheet::class_object()->self());
  m.set("TOPOLOGY_LOADER_GROUP", Value(labsheet::TOPOLOGY_LOADER_GROUP));
}

}  // namespace zavik::cli::commands
