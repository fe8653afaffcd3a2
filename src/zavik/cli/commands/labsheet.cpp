#include "zavik/cli/commands/labsheet.hpp"

#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cli/entrypoints.hpp"
#include "zavik/cli/commands/support.hpp"

namespace zavik::cli::commands {

using dyn::Value;

namespace {
constexpr const char* kModule = "zavik.cli.commands.labsheet";
}

DYN_DEFINE_CLASS_ALLOC(LabSheet, "LabSheet", kModule, tolvar::cli::Subcommand::class_object())

LabSheet::LabSheet()
    : Subcommand({.name = "testbed",
                  .help = "create a testbed file automatically",
                  .usage = "{prog} [source] [arguments]"}) {
  parser->add_argument({"source"}, {.nargs = Value("?"),
                                    .help = "Source of where to retrieve device data. Some options are "
                                            "'interactive', 'file', 'netbox', 'ansible'...",
                                    .metavar = "[source]"});
  parser->add_argument({"--output"}, {.required = true,
                                      .help = "File location to store the newly created Testbed yaml file."});
}

dyn::Ref<tolvar::cli::Namespace> LabSheet::parse_args(const std::vector<std::string>& argv) {
  return parse_args_keeping_unknown(*this, argv);
}

Value LabSheet::run(const dyn::Ref<tolvar::cli::Namespace>& args) {
  Value source = args->get("source");
  for (const tolvar::cli::EntryPoint& entry : tolvar::cli::entry_points(labsheet::TOPOLOGY_LOADER_GROUP)) {
    if (!source.is_str() || entry.name != source.as_str()) continue;
    Value loader = dyn::call(entry.load());
    dyn::call_method(loader, "to_testbed_file", {args->get("output")});
    dyn::call_method(loader, "print_result");
    return Value();
  }
  throw dyn::Exception("tolvar.topology.loader is a required dependency for this command. '" +
                       dyn::str(source) + "' source cannot be found.");
}

void init_labsheet_module(dyn::Module& m) {
  m.set("LabSheet", LabSheet::class_object()->self());
  m.set("TOPOLOGY_LOADER_GROUP", Value(labsheet::TOPOLOGY_LOADER_GROUP));
}

}  // namespace zavik::cli::commands
