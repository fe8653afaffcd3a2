/*
 * Implements the `parser` template command as a thin layer over run_template_command, which does
 * the asking, checking and rendering. What is particular to it is the handling of the os value,
 * which is asked for with lower-casing and reaches the template under another name than its
 * option.
 */
#include "zavik/cli/commands/scaffoldscan.hpp"

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "zavik/cli/commands/create.hpp"
#include "zavik/cli/commands/scaffoldcase.hpp"

namespace zavik::cli::commands {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.cli.commands.scaffoldscan";

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

}  // namespace

// Computed before ScaffoldScan is first constructed in normal use, since the constructor puts it
// into the command's description.
const std::string scaffoldscan::DEFAULT_COOKIE = create::template_dir() + "/parser";

dyn::Class* ScaffoldScan::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("ScaffoldScan", kModule, {tolvar::cli::Subcommand::class_object()},
                          [] { return std::make_shared<ScaffoldScan>(); });
  return c;
}

ScaffoldScan::ScaffoldScan()
    : Subcommand({.name = "parser",
                  .help = "create a new Zavik parser from template",
                  .description = template_description("parser", scaffoldscan::DEFAULT_COOKIE)}) {
  parser->add_argument({"--parser-name"}, {.help = "name of parser to be generated"});
  parser->add_argument({"--os"}, {.help = "Norvik OS for the parser"});
}

// The os answer alone is lower-cased; the template reads the os under "norvik_OS".
Value ScaffoldScan::run(const dyn::Ref<tolvar::cli::Namespace>& args) {
  // The last list runs parallel to the questions, so adding or moving a question means changing
  // both. An answer "MERUN" is stored as "merun" under `os` and rendered as "norvik_OS".
  run_template_command(
      *args,
      {{"parser_name",
        "Parser Name: ", "Please provide a parser name within the allowed character set: [A-Za-z_]+"},
       {"os", "Norvik OS for the parser [TALO/MERUN/KESTA/VRENN]: ",
        "Please provide the Norvik OS within the allowed character set: [A-Za-z0-9_.-]+", true}},
      scaffoldscan::DEFAULT_COOKIE, log(), {"parser_name", "norvik_OS"});
  return Value();
}

void init_scaffoldscan_module(dyn::Module& m) {
  dyn::import_module("zavik.cli.commands.create");
  // The name set here is the class half of the entry
  // "zavik.cli.commands.scaffoldscan:ScaffoldScan", so the two must change together.
  m.set("ScaffoldScan", ScaffoldScan::class_object()->self());
  m.set("DEFAULT_COOKIE", Value(scaffoldscan::DEFAULT_COOKIE));
}

}  // namespace zavik::cli::commands
