/*
 * Declares the harness's command line options on a parser handed in from outside, either through
 * `declare_options` or by constructing a `Zavik` object with that parser. The small helpers at the
 * top build option descriptions and the converters that turn command line words into values. The
 * traffic options are not written out one by one: they come from the table of the traffic steps'
 * defaults, and each default's type picks the form of its option. The parsed values are read later
 * by destination name when the test script is filled, so an option's name ties this code to that
 * reader.
 */
#include "zavik/harness/main.hpp"

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "zavik/harness/setupsteps_internal.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"

namespace zavik::harness {

using dyn::Value;
using tolvar::cli::ArgSpec;

namespace {

constexpr const char* kModule = "zavik.harness.main";

// Looks through every spelling of each option on the parser and compares the whole text, dashes
// included.
bool declared(const tolvar::cli::ArgumentParser& parser, std::string_view option) {
  for (const auto& a : parser.actions())
    for (const auto& s : a.option_strings)
      if (s == option) return true;
  return false;
}

// No default is given here, so an option left out reads as None, which `loaded_datafile` takes to
// mean that there is no datafile.
ArgSpec file_option(const char* help) {
  return {.help = help, .metavar = "FILE"};
}

// With "+" at least one word must follow the option and the value is a list even for a single
// word. `selection` in the script code relies on that when it reads the value as a list.
ArgSpec selection_option(const char* help) {
  return {.nargs = Value("+"), .help = help, .metavar = "NAME"};
}

constexpr const char* kTrafficGroup = "traffic generator options";

// A truth value from the command line: true/false, yes/no, on/off or 1/0, in any case.
Value bool_type() {
  // The function object is built on the first call and shared by all the options that use it.
  static const Value f = dyn::Function::make("bool", {dyn::Param{"x"}}, [](dyn::Args& a) -> Value {
    std::string word = dyn::unicode::ascii_lower(dyn::str(a[0]));
    for (const char* yes : {"true", "yes", "on", "1"})
      if (word == yes) return Value(true);
    for (const char* no : {"false", "no", "off", "0"})
      if (word == no) return Value(false);
    // The message quotes the word as it was typed, not its lower-case form: "Maybe" is reported as
    // 'Maybe'.
    throw dyn::ValueError("not a truth value: " + dyn::repr(a[0]));
  });
  return f;
}

// A number from the command line: a whole number stays an integer, anything else is a float.
Value number_type() {
  static const Value f = dyn::Function::make("number", {dyn::Param{"x"}}, [](dyn::Args& a) -> Value {
    std::string word = dyn::str(a[0]);
    try {
      // The integer reading has to come first, since a float reading would also accept whole
      // numbers. "10" becomes the integer 10; "1.5" fails here and becomes the float 1.5 below.
      // For a word that is neither, the error of the float reading passes out.
      return Value(dyn::parse_int(word));
    } catch (const dyn::ValueError&) {
      return Value(dyn::parse_float(word));
    }
  });
  return f;
}

// A mapping from the command line, written in YAML ("{tgn_enable: true}") and read as data.
Value mapping_type() {
  static const Value f = dyn::Function::make("mapping", {dyn::Param{"x"}}, [](dyn::Args& a) -> Value {
    Value mapping;
    try {
      mapping = dyn::yaml::safe_load(dyn::str(a[0]));
    } catch (const dyn::Exception& e) {
      throw dyn::ValueError("not YAML: " + e.text());
    }
    // Valid YAML can still be something else: "5" reads as an integer and "[1, 2]" as a list, and
    // both are refused here.
    if (!mapping.as<dyn::Dict>()) throw dyn::ValueError("not a mapping: " + dyn::repr(a[0]));
    return mapping;
  });
  return f;
}

// "--tgn-golden-profile" for "tgn_golden_profile".
std::string option_of(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return "--" + name;
}

// The traffic steps' options, one per setting, each defaulting to the steps' own default: a switch
// given alone is true and may also be given a truth value (--tgn-disable-start-traffic true).
void declare_traffic_options(tolvar::cli::ArgumentParser& p) {
  p.compact_groups.push_back(kTrafficGroup);
  // The default decides the option's form, in this order: a truth value gives a switch, another
  // value that is not None gives a number, and None gives a list of streams or a file, told apart
  // by name. A new setting whose default is None therefore becomes a FILE option unless it gets
  // its own branch.
  for (const auto& [name, fallback] : traffic::traffic_option_defaults()) {
    std::string help = "default: " + (fallback.is_bool() ? std::string(fallback.as_bool() ? "true" : "false")
                                                         : dyn::str(fallback));
    // The "?" gives three cases: without the option the value is `fallback`, with the option alone
    // it is true, and with a word after it `bool_type` converts that word.
    if (fallback.is_bool())
      p.add_argument({option_of(name)}, {.nargs = Value("?"),
                                         .const_value = Value(true),
                                         .default_value = fallback,
                                         .type = bool_type(),
                                         .help = help,
                                         .metavar = "BOOL",
                                         .group = kTrafficGroup});
    else if (!fallback.is_none())
      p.add_argument({option_of(name)}, {.default_value = fallback,
                                         .type = number_type(),
                                         .help = help,
                                         .metavar = "N",
                                         .group = kTrafficGroup});
    else if (name == "tgn_check_traffic_streams")
      p.add_argument({option_of(name)}, {.nargs = Value("+"),
                                         .help = "the streams whose loss is checked (default: all)",
                                         .metavar = "NAME",
                                         .group = kTrafficGroup});
    else
      p.add_argument(
          {option_of(name)},
          {.help = name == "tgn_golden_profile" ? "the golden traffic profile: a file, or a directory of them"
                                                : "the streams' own loss and outage limits, a YAML file",
           .metavar = "FILE",
           .group = kTrafficGroup});
  }
  // This option has no entry in the defaults table and no default of its own, so leaving it out
  // reads as None and `set_step_settings` can tell that apart from an empty mapping.
  p.add_argument({"--tgn-keys"}, {.type = mapping_type(),
                                  .help = "the settings of the Tcl traffic steps, a YAML mapping such as "
                                          "\"{tgn_enable: true}\" (without it those steps are skipped)",
                                  .metavar = "MAPPING",
                                  .group = kTrafficGroup});
}

}  // namespace

dyn::Class* Zavik::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Zavik", kModule, {dyn::Object::class_object()},
                                        [] { return std::make_shared<Zavik>(); });
    k->def("__init__", {{"self"}, {"parser", Value()}}, [](dyn::Args& a) {
      // The parser is optional: without one the object is created and no options are declared.
      if (!a[1].is_none()) declare_options(*dyn::self_as<tolvar::cli::ArgumentParser>(a[1]));
      return Value();
    });
    return k;
  }();
  return c;
}

void declare_options(tolvar::cli::ArgumentParser& p) {
  // This one option stands for the whole set, so the guard must name an option that is declared
  // below. Without it a second call would add every option again.
  if (declared(p, "--trigger-datafile")) return;
  p.add_argument({"--trigger-datafile"}, file_option("the triggers to run"));
  p.add_argument({"--verification-datafile"}, file_option("the verifications to run around the triggers"));
  p.add_argument({"--subsection-datafile"}, file_option("the steps of the common setup and cleanup"));
  p.add_argument({"--mapping-datafile"},
                 file_option("the devices of the testbed to use and how to reach them"));
  p.add_argument({"--config-datafile"}, file_option("the configuration to apply in the common setup"));
  p.add_argument({"--pts-datafile"}, file_option("the features to profile"));
  // The "*" also accepts the option with no names after it, and the default is an empty list, so
  // readers get a list in each case.
  p.add_argument({"--pts-features"}, {.nargs = Value("*"),
                                      .default_value = Value(dyn::List::make()),
                                      .help = "the features and show commands to profile",
                                      .metavar = "NAME"});
  p.add_argument({"--pts-golden-config"}, file_option("the golden profile to compare the profiles with"));
  p.add_argument({"--trigger-uids"}, selection_option("the triggers to run: their uids, or one predicate"));
  p.add_argument({"--trigger-groups"},
                 selection_option("the trigger groups to run: names, or one predicate"));
  p.add_argument({"--verification-uids"},
                 selection_option("the verifications to run: their uids, or one predicate"));
  p.add_argument({"--verification-groups"},
                 selection_option("the verification groups to run: names, or one predicate"));
  // The choices come from the same list that the setup steps module exports, so a protocol added
  // there is accepted here too.
  std::vector<Value> protocols;
  for (const std::string& protocol : setupsteps::VALID_FILE_TRANSFER_PROTOCOL)
    protocols.emplace_back(protocol);
  p.add_argument({"--filetransfer-protocol"},
                 {.choices = protocols,
                  .help = "the file server of the testbed that the configure step copies from (default: the "
                          "first of these the testbed has)"});
  p.add_argument({"--debug-plugin"}, file_option("the debug plug-in to copy onto the devices"));
  // The value is stored as `url` instead of a name made from the option, because
  // `set_step_settings` copies it to the script under that name.
  p.add_argument({"--docs-url"},
                 {.default_value = Value(kDocumentationUrl),
                  .help = "the documentation that the steps' log lines point to (default: %(default)s)",
                  .metavar = "URL",
                  .dest = "url"});
  p.add_argument({"--random"}, {.action = "store_true", .help = "run the triggers in a random order"});
  // A seed is enough by itself: `make_testscript` looks at it before it looks at --random.
  p.add_argument({"--random-seed"}, {.type = tolvar::cli::int_type(),
                                     .help = "the seed of the random order (implies --random)",
                                     .metavar = "N"});
  declare_traffic_options(p);
}

void init_main_module(dyn::Module& m) {
  m.set("Zavik", Zavik::class_object()->self());
}

}  // namespace zavik::harness
