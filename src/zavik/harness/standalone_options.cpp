// The standalone datafile options, read off the script's own command line (standalone.hpp).
#include <cstdlib>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "zavik/harness/standalone.hpp"
#include "zavik/harness/standalone_internal.hpp"

namespace zavik::harness::standalone {

using dyn::Value;

namespace {

// One spelling of the two option words; options_parser builds its options and its help text from
// whichever Style it is handed.
struct Style {
  const char* trigger;
  const char* verification;
};

constexpr Style kLegacy{"-trigger_datafile", "-verification_datafile"};
constexpr Style kCurrent{"--trigger-datafile", "--verification-datafile"};

// The attribute is read from the module at each call, so a script that sets LEGACY_CLI before the
// next parse changes which spelling that parse accepts.
bool legacy_now() {
  return dyn::truthy(dyn::import_module(kModule)->get("LEGACY_CLI"));
}

// A parser of the two options alone, made afresh for each parse (so each absent option's value
// is a new empty dict).
dyn::Ref<tolvar::cli::ArgumentParser> options_parser(const Style& style) {
  auto parser = tolvar::cli::ArgumentParser::make(
      {}, {},
      std::string("A value follows its option as the next word or after '=' (") + style.trigger + " FILE, " +
          style.trigger + "=FILE); option names are never abbreviated.");
  // The command line also holds the script's own options, and a shortened match could take one of
  // those words off it.
  parser->allow_abbrev = false;
  for (auto [option, help] :
       {std::pair{style.trigger, "Trigger datafile"}, std::pair{style.verification, "Verification datafile"}})
    parser->add_argument({option}, {.nargs = Value("?"),
                                    .default_value = Value(dyn::Dict::make()),
                                    .help = help,
                                    .metavar = "FILE",
                                    .group = "cli_standalone"});
  return parser;
}

// A dict stands for "not given", both as the parser's default and as the class's first value.
// Anything else counts as found.
bool found(const Value& v) {
  return !v.as<dyn::Dict>();
}

// A value found once stays: a later parse, which no longer sees the options an earlier one took
// off, only replaces an option it finds again.
void keep_found(const char* attribute, const Value& parsed, const Value& stored) {
  // If the first parse finds t.yaml and a second finds nothing, the second yields a dict while a
  // text is stored, so neither test holds and t.yaml stays.
  if (found(parsed) || !found(stored)) cmdargs_class()->set_member(attribute, parsed);
}

}  // namespace

// An unset variable means legacy; once set, only the exact text "legacy" does, so an empty value
// gives false.
bool legacy_cli_style() {
  const char* style = std::getenv("TOLVAR_CLI_STYLE");
  return style == nullptr || std::string_view(style) == "legacy";
}

std::pair<Value, Value> get_argument() {
  Value k = cmdargs_class()->self();
  Value trigger = dyn::getattr(k, "trigger_datafile_opt");
  Value verification = dyn::getattr(k, "verification_datafile_opt");
  // Parsing stops only once both values are truthy; with one option given, each call parses what
  // is left of the command line again.
  if (dyn::truthy(trigger) && dyn::truthy(verification)) return {trigger, verification};
  std::vector<std::string>& argv = tolvar::cli::argv();
  // The first word, the script's name, is neither parsed nor erased. An empty argv has no such
  // word, so the range starts at its beginning.
  auto words_start = argv.begin() + (argv.empty() ? 0 : 1);
  auto [args, rest] = options_parser(legacy_now() ? kLegacy : kCurrent)
                          ->parse_known_args(std::vector<std::string>(words_start, argv.end()));
  // The shared argv is rewritten in place: in legacy style, run.py -trigger_datafile t.yaml -x
  // becomes run.py -x. The parser worked on a copy, so erasing here leaves `rest` intact.
  argv.erase(words_start, argv.end());
  argv.insert(argv.end(), rest.begin(), rest.end());
  keep_found("trigger_datafile_opt", args->get("trigger_datafile"), trigger);
  keep_found("verification_datafile_opt", args->get("verification_datafile"), verification);
  // Read back from the class, since keep_found may have left an earlier value in place of the
  // parsed one.
  return {dyn::getattr(k, "trigger_datafile_opt"), dyn::getattr(k, "verification_datafile_opt")};
}

dyn::Class* cmdargs_class() {
  // Built once, at the first call; every later call shares this class and so the values stored on
  // it.
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::make("CmdArgs", {}, kModule);
    k->set_member("trigger_datafile_opt", Value(dyn::Dict::make()));
    k->set_member("verification_datafile_opt", Value(dyn::Dict::make()));
    // The `cls` argument is ignored: a call through a subclass still reads and writes the values
    // on CmdArgs itself.
    auto get = dyn::Function::make("get_argument", {{"cls"}}, [](dyn::Args&) {
      auto [trigger, verification] = get_argument();
      return Value(dyn::Tuple::make({trigger, verification}));
    });
    get->set_qualname("CmdArgs.get_argument").set_module(kModule);
    k->set_member("get_argument", Value(std::make_shared<dyn::ClassMethod>(Value(get))));
    return k;
  }();
  return c;
}

}  // namespace zavik::harness::standalone
