// The parser library's lookups, its modules and its index file, on parsers of two made-up tokens
// defined by the test (dropped again at the end) and on the library's own parsers.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/_extractor.hpp"
#include "zavik/libs/parser/parser.hpp"
#include "zavik/libs/parser/registry.hpp"
#include "zavik/libs/parser/utils.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using namespace zavik::libs::parser;

// Tokens that the library does not use, so the test parsers can be removed by token without
// touching real ones.
constexpr const char* kMain = "lookupmain";
constexpr const char* kAlt = "lookupalt";

// A parser whose output tells which text it parsed and with which arguments.
ParserDef echo_parser(const char* token, const char* name, std::vector<std::string> commands,
                      std::vector<std::string> exclude = {}) {
  // The module name is built from the token, so kMain gives "zavik.libs.parser.lookupmain.echo"; a
  // test below reads it back from the class. The empty schema is enough because these parsers are
  // run through cli, which does not validate.
  return {.token = token,
          .module = std::string("zavik.libs.parser.") + token + ".echo",
          .name = name,
          .commands = std::move(commands),
          .schema = [] { return dyn::dict({}); },
          .parse =
              [](std::string_view output, const dyn::Kwargs& args) {
                // The arguments are copied into a dict of their own, apart from the output, so a
                // test can see exactly which keywords reached the parse function.
                auto given = dyn::Dict::make();
                for (const auto& [k, v] : args) given->set(Value(k), v);
                return dyn::dict({{"output", Value(output)}, {"args", Value(given)}});
              },
          .exclude = std::move(exclude)};
}

// A device as the lookups see it: a name, an `os`, a `platform` and `custom` settings.
Value device(Value os, Value platform = Value(), Value custom = Value()) {
  // The class is shared by all devices of this file, while the attributes set below belong to each
  // instance. That way one device's record of executed commands never shows up on another.
  static dyn::Class* cls = [] {
    auto* c = dyn::Class::make("LookupDevice", {dyn::Object::class_object()});
    c->def("execute", {{"self"}, {"command"}}, [](dyn::Args& a) {
      dyn::call_method(dyn::getattr(a[0], "executed"), "append", {a[1]});
      // The answer contains the command, so a parsed result proves that the device's text was
      // passed on to the parse function.
      return Value("output of " + a[1].as_str());
    });
    return c;
  }();
  Value d = dyn::call(cls->self());
  dyn::setattr(d, "name", Value("r1"));
  dyn::setattr(d, "os", os);
  dyn::setattr(d, "platform", platform);
  // Set even when it is None, so the lookup also meets devices that have the attribute but no
  // settings in it.
  dyn::setattr(d, "custom", custom);
  dyn::setattr(d, "executed", dyn::list({}));
  return d;
}

// Gives the nested form the lookup reads: order({"os", "platform"}) is {'abstraction': {'order':
// ['os', 'platform']}}. The names are device attributes, whose values are the tokens.
Value order(std::initializer_list<Value> names) {
  return dyn::dict({{"abstraction", dyn::dict({{"order", dyn::list(names)}})}});
}

std::string class_name(const Value& cls) {
  return dyn::str(dyn::getattr(cls, "__name__"));
}

// The parsers are defined once for the whole suite, so tests must leave the registry as they found
// it.
class ParserLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zavik::register_modules();
    // The order of these definitions matters: the command list and the fuzzy results below are
    // expected in this order. One class with two templates lets the tests see that the field
    // decides which command is meant.
    define_parser(echo_parser(kMain, "MainRoute", {"show ip route", "show ip route vrf {vrf}"}, {"age"}));
    define_parser(echo_parser(kMain, "MainRpf", {"show ip rpf"}));
    define_parser(echo_parser(kMain, "MainInterface", {"show interface {name} detail"}));
    define_parser(echo_parser(kMain, "MainVersion", {"show version"}));
    define_parser(echo_parser(kMain, "MainSummary", {"show ip route summary"}));
    // The extra blanks are intended: the template has to be normalised, or "show version" would
    // not find it and it would count as a different command from the one of kMain.
    define_parser(echo_parser(kAlt, "AltVersion", {"show   version"}));
    define_parser(echo_parser(kAlt, "AltOnly", {"show alt only"}));
    // Its field takes any single word, so it also fits "show ip route summary" and competes with
    // MainSummary, which has that command literally.
    define_parser(echo_parser(kAlt, "AltRouteAny", {"show ip route {what}"}));
  }
  // The registry outlives the suite. The index tests further down walk through all registered
  // parsers and look each up in the installed index, where the made-up tokens have no entry.
  static void TearDownTestSuite() {
    forget_parsers(kMain);
    forget_parsers(kAlt);
  }
};

struct ExactCase {
  const char* command;
  const char* cls;
  const char* args;  // repr of the argument dict
};

TEST_F(ParserLookup, ExactCommandGivesClassAndFieldArguments) {
  // Runs of blanks and tabs count as one separator, and those at the ends are dropped. A field
  // takes one whole word, with dots and other punctuation kept, as in eth0.100.
  const ExactCase cases[] = {
      {"show ip route", "MainRoute", "{}"},
      {"  show   ip\troute ", "MainRoute", "{}"},
      {"show ip route vrf red", "MainRoute", "{'vrf': 'red'}"},
      {"show interface eth0.100 detail", "MainInterface", "{'name': 'eth0.100'}"},
      {"show version", "MainVersion", "{}"},
  };
  Value dev = device(Value(kMain));
  for (const auto& c : cases) {
    Value pair = get_parser(Value(c.command), dev);
    // An assertion that ends the test, since the two lines below index into the pair.
    ASSERT_EQ(dyn::len(pair), 2u) << c.command;
    EXPECT_EQ(class_name(dyn::getitem(pair, Value(0))), c.cls) << c.command;
    EXPECT_EQ(dyn::repr(dyn::getitem(pair, Value(1))), c.args) << c.command;
  }
}

TEST_F(ParserLookup, CommandWithoutExactParserRaisesNamingDeviceAndTokens) {
  // Without fuzzy, abbreviations such as "sh ip route" do not count. The other commands have a
  // word too few or too many for the template: a field needs exactly one word, so "vrf" alone and
  // "vrf red extra" both miss, and the empty command fits nothing.
  const char* commands[] = {"show nothing",          "sh ip route",
                            "show ip route vrf",     "show ip route vrf red extra",
                            "show interface detail", ""};
  Value dev = device(Value(kMain));
  for (const char* command : commands) {
    try {
      get_parser(Value(command), dev);
      // Reached just when the lookup returned. The try block is used instead of EXPECT_THROW
      // because the text of the error is checked too.
      ADD_FAILURE() << "no error for '" << command << "'";
    } catch (const dyn::Exception& e) {
      // The kind must be the plain base exception and not a subclass, as callers may tell errors
      // apart by it. The text quotes the command as it was given.
      EXPECT_EQ(e.kind(), "Exception");
      EXPECT_EQ(e.text(), std::string("Could not find parser for '") + command +
                              "' on device 'r1' with tokens ['lookupmain']");
    }
  }
}

struct FuzzyCase {
  const char* command;
  const char* found;  // repr of [(template, class name, args), ...]
};

// Replaces the class in each triple by its name, so that results can be compared as one readable
// string; the template and the arguments stay as they are.
std::string fuzzy_repr(const Value& found) {
  auto out = dyn::List::make();
  for (const Value& t : dyn::iterate(found)) {
    EXPECT_EQ(dyn::len(t), 3u);
    out->append(dyn::tuple({dyn::getitem(t, Value(0)), Value(class_name(dyn::getitem(t, Value(1)))),
                            dyn::getitem(t, Value(2))}));
  }
  return dyn::repr(Value(out));
}

TEST_F(ParserLookup, FuzzyCommandGivesEveryTemplateItAbbreviates) {
  // Each typed word must be a prefix of the template word in its place, and the number of words
  // must agree. So "sh ip r" fits both route and rpf, "show ip ro" just route, and "show ip route"
  // does not also bring up the longer vrf template. Words at a field's place are taken over
  // unchanged, as Gi0/1 is.
  const FuzzyCase cases[] = {
      {"sh ip r", "[('show ip route', 'MainRoute', {}), ('show ip rpf', 'MainRpf', {})]"},
      {"show ip ro", "[('show ip route', 'MainRoute', {})]"},
      {"show ip route", "[('show ip route', 'MainRoute', {})]"},
      {"s i r vrf blue", "[('show ip route vrf {vrf}', 'MainRoute', {'vrf': 'blue'})]"},
      {"sh int Gi0/1 det", "[('show interface {name} detail', 'MainInterface', {'name': 'Gi0/1'})]"},
      {"  sh   ver ", "[('show version', 'MainVersion', {})]"},
  };
  Value dev = device(Value(kMain));
  for (const auto& c : cases)
    EXPECT_EQ(fuzzy_repr(get_parser(Value(c.command), dev, true)), c.found) << c.command;
}

TEST_F(ParserLookup, FuzzyCommandMatchingNothingRaises) {
  // The first command has a word longer than the template's, the second stops too early, the third
  // starts with a word that is no prefix, and the last has one word too many. Nothing found is an
  // error in fuzzy mode too, not an empty list.
  const char* commands[] = {"show ip routes", "sho ip", "x ip route", "show ip route vrf red blue"};
  Value dev = device(Value(kMain));
  for (const char* command : commands) {
    try {
      get_parser(Value(command), dev, true);
      ADD_FAILURE() << "no error for '" << command << "'";
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.text(), std::string("Could not find parser for '") + command +
                              "' on device 'r1' with tokens ['lookupmain']");
    }
  }
}

struct TokenCase {
  const char* label;
  Value os, platform, custom;
  const char* command;
  const char* cls;  // null: no parser, `tokens` is the list in the error
  const char* tokens;
};

TEST_F(ParserLookup, DeviceTokensAreTriedInTheDevicesOrder) {
  // Without an order just os gives a token, so "show ip rpf", known to kMain alone, is not found
  // on a kAlt device whose platform is kMain. With an order the tokens are tried one after the
  // other, and the first with a fitting template ends the search. Hence "show ip route summary"
  // goes to AltRouteAny when kAlt comes first, although kMain has it literally; within kAlt alone
  // the field is the best there is.
  const TokenCase cases[] = {
      {"os alone by default", Value(kAlt), Value(kMain), Value(), "show version", "AltVersion", nullptr},
      {"platform is no token without an order", Value(kAlt), Value(kMain), Value(), "show ip rpf", nullptr,
       "['lookupalt']"},
      {"custom without abstraction", Value(kMain), Value(), dyn::dict({{"x", Value(1)}}), "show version",
       "MainVersion", nullptr},
      {"first token that has the command", Value(kAlt), Value(kMain), order({"os", "platform"}),
       "show version", "AltVersion", nullptr},
      {"reversed order", Value(kAlt), Value(kMain), order({"platform", "os"}), "show version", "MainVersion",
       nullptr},
      {"later token fills in", Value(kAlt), Value(kMain), order({"os", "platform"}), "show ip rpf", "MainRpf",
       nullptr},
      {"first token wins even through a field", Value(kAlt), Value(kMain), order({"os", "platform"}),
       "show ip route summary", "AltRouteAny", nullptr},
      {"within a token no field first", Value(kAlt), Value(kMain), order({"platform", "os"}),
       "show ip route summary", "MainSummary", nullptr},
      {"unset attributes give no token", Value(kMain), Value(), order({"platform", "os", "model"}),
       "show alt only", nullptr, "['lookupmain']"},
      {"no token at all", Value(), Value(), Value(), "show version", nullptr, "[]"},
  };
  for (const auto& c : cases) {
    Value dev = device(c.os, c.platform, c.custom);
    // Rows with a class expect success; the others fall through to the error check, which needs
    // their tokens string to be set.
    if (c.cls) {
      EXPECT_EQ(class_name(dyn::getitem(get_parser(Value(c.command), dev), Value(0))), c.cls) << c.label;
      continue;
    }
    try {
      get_parser(Value(c.command), dev);
      ADD_FAILURE() << c.label;
    } catch (const dyn::Exception& e) {
      // The list in the message holds the tokens that were really tried. An attribute that is
      // None, like platform, or that the device lacks, like model, leaves no gap in it.
      EXPECT_EQ(e.text(), std::string("Could not find parser for '") + c.command +
                              "' on device 'r1' with tokens " + c.tokens)
          << c.label;
    }
  }
}

TEST_F(ParserLookup, FuzzyTemplateOfTwoTokensComesOnceFromTheFirst) {
  // The tokens are kMain, then kAlt, in that order.
  Value dev = device(Value(kAlt), Value(kMain), order({"platform", "os"}));
  // Both tokens have "show version", once with extra blanks. After normalising they are the same
  // template, so the later one is dropped.
  EXPECT_EQ(fuzzy_repr(get_parser(Value("sh ver"), dev, true)), "[('show version', 'MainVersion', {})]");
  EXPECT_EQ(fuzzy_repr(get_parser(Value("sh ip route x"), dev, true)),
            "[('show ip route {what}', 'AltRouteAny', {'what': 'x'})]");
  // Here the templates differ, so both are given, those of the first token in front. With "x"
  // above, summary was no match and just the field template was left.
  EXPECT_EQ(fuzzy_repr(get_parser(Value("sh ip route s"), dev, true)),
            "[('show ip route summary', 'MainSummary', {}), ('show ip route {what}', 'AltRouteAny', {'what': "
            "'s'})]");
}

TEST_F(ParserLookup, CommandsOfTheDeviceAreTheTemplatesWithoutFieldsInLibraryOrder) {
  // The vrf and interface templates are missing because they cannot be run without a value for
  // their field.
  EXPECT_EQ(dyn::repr(get_parser_commands(device(Value(kMain)))),
            "['show ip route', 'show ip rpf', 'show version', 'show ip route summary']");
  // kAlt is the first token here, yet its own command comes last: the list follows the order of
  // definition, not the device's tokens. "show version" belongs to both and is listed once.
  EXPECT_EQ(dyn::repr(get_parser_commands(device(Value(kAlt), Value(kMain), order({"os", "platform"})))),
            "['show ip route', 'show ip rpf', 'show version', 'show ip route summary', 'show alt only']");
  // An unknown token gives an empty list here, while looking up a command for such a device
  // raises.
  EXPECT_EQ(dyn::repr(get_parser_commands(device(Value("nosuchos")))), "[]");
}

TEST_F(ParserLookup, ExcludeIsTheParsersList) {
  Value dev = device(Value(kMain));
  // The list belongs to the parser and not to one command, so the vrf form gives the same one as
  // "show ip route". A parser defined without it gives an empty list.
  EXPECT_EQ(dyn::repr(get_parser_exclude(Value("show ip route vrf x"), dev)), "['age']");
  EXPECT_EQ(dyn::repr(get_parser_exclude(Value("show version"), dev)), "[]");
  Value ex = get_parser_exclude(Value("show ip route"), dev);
  // Changes the returned list on purpose, then asks again: a shared list would now also hold
  // "mine", for every later caller.
  dyn::call_method(ex, "append", {Value("mine")});
  EXPECT_EQ(dyn::repr(get_parser_exclude(Value("show ip route"), dev)), "['age']") << "a copy is handed out";
  EXPECT_THROW(get_parser_exclude(Value("show nothing"), dev), dyn::Exception);
}

TEST_F(ParserLookup, ModuleFunctionsAreTheSameInUtilsAndCommon) {
  Value utils(dyn::import_module("zavik.libs.parser.utils"));
  Value common(dyn::import_module("zavik.libs.parser.utils.common"));
  // Checks identity, not just equal behaviour: both modules must hold the very same function
  // object under each name.
  for (const char* name : {"get_parser", "get_parser_commands", "get_parser_exclude"})
    EXPECT_TRUE(dyn::getattr(utils, name).is(dyn::getattr(common, name))) << name;
  Value dev = device(Value(kMain));
  // Goes through the module's function as a script would, with fuzzy as a keyword, whereas the
  // tests above call the C++ function directly.
  Value found =
      dyn::call(dyn::getattr(utils, "get_parser"), {Value("sh ip rp"), dev}, {{"fuzzy", Value(true)}});
  EXPECT_EQ(fuzzy_repr(found), "[('show ip rpf', 'MainRpf', {})]");
  Value pair = dyn::call(dyn::getattr(common, "get_parser"), {Value("show ip rpf"), dev});
  EXPECT_EQ(class_name(dyn::getitem(pair, Value(0))), "MainRpf");
}

TEST_F(ParserLookup, ParserClassCarriesSchemaCommandsAndExclude) {
  // The class is taken from the lookup, so this checks what callers get and not what the
  // definition holds.
  Value cls = dyn::getitem(get_parser(Value("show ip route"), device(Value(kMain))), Value(0));
  EXPECT_TRUE(cls.as<dyn::Class>()->is_subclass_of(zavik::extractor::Extractor::class_object()));
  // Both templates are listed although the lookup matched just the first, because cli later
  // chooses between them by the arguments it is given.
  EXPECT_EQ(dyn::repr(dyn::getattr(cls, "cli_command")), "['show ip route', 'show ip route vrf {vrf}']");
  EXPECT_EQ(dyn::repr(dyn::getattr(cls, "exclude")), "['age']");
  EXPECT_EQ(dyn::repr(dyn::getattr(cls, "schema")), "{}");
  EXPECT_EQ(dyn::str(dyn::getattr(cls, "__module__")), "zavik.libs.parser.lookupmain.echo");
}

struct CliCase {
  const char* command;  // the lookup's command
  dyn::Kwargs kwargs;   // given to cli besides the lookup's arguments
  const char* executed;
};

TEST_F(ParserLookup, CliWithoutOutputRunsTheCommandWithItsFieldsFilled) {
  // The template is chosen by the keywords and not by the command that was looked up: "show ip
  // route" with vrf=7 runs the vrf command, and the integer is turned into text. A vrf of None
  // counts as not given, so the shorter command runs.
  const CliCase cases[] = {
      {"show ip route", {}, "show ip route"},
      {"show ip route vrf red", {}, "show ip route vrf red"},
      {"show ip route", {{"vrf", Value()}}, "show ip route"},
      {"show ip route", {{"vrf", Value(7)}}, "show ip route vrf 7"},
      {"show interface eth1 detail", {}, "show interface eth1 detail"},
  };
  for (const auto& c : cases) {
    // A new device for each case, so its list of executed commands starts empty and must end with
    // one entry.
    Value dev = device(Value(kMain));
    Value pair = get_parser(Value(c.command), dev);
    Value parser = zavik::extractor::Extractor::create(dyn::getitem(pair, Value(0)).as<dyn::Class>(), dev);
    dyn::Kwargs kwargs = dyn::Kwargs::from_dict(dyn::getitem(pair, Value(1)));
    // Set after the lookup's arguments, so a value in the case replaces one of the same name.
    for (const auto& [k, v] : c.kwargs) kwargs.set(k, v);
    Value out = dyn::call_method(parser, "cli", {}, kwargs);
    EXPECT_EQ(dyn::repr(dyn::getattr(dev, "executed")), dyn::repr(dyn::list({Value(c.executed)})))
        << c.command;
    EXPECT_EQ(dyn::getitem(out, Value("output")), Value(std::string("output of ") + c.executed)) << c.command;
  }
}

TEST_F(ParserLookup, CliWithOutputParsesItWithoutRunningAnything) {
  Value dev = device(Value(kMain));
  Value cls = dyn::getitem(get_parser(Value("show ip route"), dev), Value(0));
  Value parser = zavik::extractor::Extractor::create(cls.as<dyn::Class>(), dev);
  Value out = dyn::call_method(parser, "cli", {}, {{"output", Value("given")}, {"vrf", Value("red")}});
  // The vrf still reaches the parse function when no command is built, because a parser may need
  // it to read the text. The output itself is not repeated among the arguments.
  EXPECT_EQ(dyn::repr(out), "{'output': 'given', 'args': {'vrf': 'red'}}");
  EXPECT_EQ(dyn::len(dyn::getattr(dev, "executed")), 0u);
  // Also shows that output is the first positional parameter. Empty text must not be mistaken for
  // a missing output, or the parser would run the command on the device.
  out = dyn::call_method(parser, "cli", {Value("")});
  EXPECT_EQ(dyn::repr(out), "{'output': '', 'args': {}}") << "an empty output is an output";
}

TEST_F(ParserLookup, CliWithoutOutputMissingAFieldNamesIt) {
  Value dev = device(Value(kMain));
  Value cls = dyn::getitem(get_parser(Value("show interface x detail"), dev), Value(0));
  Value parser = zavik::extractor::Extractor::create(cls.as<dyn::Class>(), dev);
  // Leaving the field out and passing None are the same thing. This parser has no template without
  // a field to fall back on, unlike MainRoute, so both must raise.
  for (const dyn::Kwargs& kwargs : {dyn::Kwargs{}, dyn::Kwargs{{"name", Value()}}}) {
    try {
      dyn::call_method(parser, "cli", {}, kwargs);
      ADD_FAILURE() << "no error";
    } catch (const dyn::TypeError& e) {
      EXPECT_EQ(e.text(), "MainInterface.cli() missing required keyword argument: 'name'");
    }
  }
  // The error has to come before anything is sent, not after a command with a gap in it was run.
  EXPECT_EQ(dyn::len(dyn::getattr(dev, "executed")), 0u);
}

TEST_F(ParserLookup, CliRefusesFieldValuesThatWouldChangeTheCommand) {
  Value dev = device(Value(kMain));
  Value cls = dyn::getitem(get_parser(Value("show ip route"), dev), Value(0));
  Value parser = zavik::extractor::Extractor::create(cls.as<dyn::Class>(), dev);
  // Each value would alter the command beyond its one word: a blank adds a word, an empty value
  // removes one, a newline starts another line, and the rest have a meaning in a shell.
  for (const char* value : {"red blue", "", "x;reboot", "a|b", "$(id)", "a\nb", "`id`", "a>b", "'q'"}) {
    EXPECT_THROW(dyn::call_method(parser, "cli", {}, {{"vrf", Value(value)}}), dyn::ValueError) << value;
  }
  // Also empty after all refused values, so the check comes before the execute call.
  EXPECT_EQ(dyn::len(dyn::getattr(dev, "executed")), 0u);
  // The counterpart to the list above: punctuation that occurs in interface names, route
  // distinguishers, prefixes and scoped IPv6 addresses has to stay usable. A stricter check would
  // break these.
  for (const char* value : {"Gi0/1.100", "65000:100", "2001:db8::/32", "vrf-A_1", "a=b,c", "fe80::1%eth0"}) {
    dyn::call_method(parser, "cli", {}, {{"vrf", Value(value)}});
    // The device is shared by all values and its list keeps growing, so the last entry is the one
    // that belongs to this value.
    EXPECT_EQ(dyn::str(dyn::getitem(dyn::getattr(dev, "executed"), Value(-1))),
              std::string("show ip route vrf ") + value);
  }
}

TEST(ParserDefinition, FieldThatIsNotAWholeWordIsRefused) {
  // A field must be a complete word in braces with a name inside. These have text stuck to the
  // field, a missing brace, an empty name or doubled braces, and the error comes at definition
  // time and not at the first lookup.
  for (const char* command : {"show {a}b", "show a{b}", "show {a", "show {}", "show {{a}}"}) {
    ParserDef def = echo_parser("lookupbad", "Bad", {command});
    EXPECT_THROW(define_parser(def), dyn::ValueError) << command;
  }
  // A parser without commands could never be found, so it is refused as well.
  EXPECT_THROW(define_parser(echo_parser("lookupbad", "Bad", {})), dyn::ValueError);
  // Done although the definitions are expected to throw: if one was accepted after all, it would
  // otherwise stay registered and upset the index tests too.
  forget_parsers("lookupbad");
  std::vector<RegisteredParser> left = registered_parsers();
  EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                           [](const RegisteredParser& p) { return p.token == "lookupbad"; }));
}

// --- The library's modules and index -------------------------------------------------------------

std::string read_file(const std::string& path) {
  // Opening is not checked here. A missing file reads as empty text, and the caller turns that
  // into a failure with the path in it.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Asks the package itself where it lives, through the first entry of its __path__, so the test
// looks at the same directory that an import would use.
std::string package_dir() {
  zavik::register_modules();
  return dyn::str(
      dyn::getitem(dyn::getattr(Value(dyn::import_module("zavik.libs.parser")), "__path__"), Value(0)));
}

// The index is the library index builder's (its own tests cover its form); here: it is installed
// in the package directory and lists every parser of the registry.
TEST(ParserIndex, GeneratedFileInThePackageDirectoryListsEveryCommandAndToken) {
  std::string path = package_dir() + "/parsers.json";
  std::string text = read_file(path);
  // Stops the test here, because loading empty text as JSON would fail with a less helpful error.
  ASSERT_FALSE(text.empty()) << path << " is missing";

  Value index = dyn::json::loads(text);
  // The index is nested as command, then token, then entry. The check goes from the registry to
  // the index, so an entry without a registered parser would not be noticed here.
  for (const auto& p : registered_parsers()) {
    Value entry = dyn::getitem(dyn::getitem(index, Value(p.command.text)), Value(p.token));
    EXPECT_EQ(dyn::getitem(entry, Value("class")), Value(p.cls->name())) << p.command.text;
    // The entry stores the module's name in pieces, with the token left out since it is already
    // the key. For zavik.libs.parser.frr.show_routing they are the package zavik.libs.parser, the
    // token frr and the module name show_routing.
    Value module = dyn::getitem(entry, Value("package")).as_str() + "." + p.token + "." +
                   dyn::getitem(entry, Value("module_name")).as_str();
    EXPECT_EQ(module, Value(p.module));
  }
  // The list of tokens lies at the top level of the index, beside the commands.
  Value tokens = dyn::getitem(index, Value("tokens"));
  EXPECT_TRUE(dyn::contains(tokens, Value("linux")));
  EXPECT_TRUE(dyn::contains(tokens, Value("frr")));
  EXPECT_TRUE(dyn::contains(index, Value("uname -a")));
  EXPECT_TRUE(dyn::contains(index, Value("ip -o addr show dev {interface}")));
}

TEST(ParserIndex, EachParserModuleHoldsItsClassesUnderItsTokensPackage) {
  std::string dir = package_dir();
  for (const auto& p : registered_parsers()) {
    Value module(dyn::import_module(p.module));
    // The module must hold the registered class object itself, not a second class of the same
    // name, so that importing the module and looking up a command lead to the same class.
    EXPECT_TRUE(dyn::getattr(module, p.cls->name()).is(p.cls->self())) << p.module;
  }
  std::vector<std::string> children;
  // Lists what the package directory offers to someone browsing it, which a successful import by
  // full name would not prove.
  for (const auto& info : dyn::list_modules({dir})) children.push_back(info.name);
  for (const char* child : {"frr", "linux", "utils"})
    EXPECT_NE(std::find(children.begin(), children.end(), child), children.end()) << child;
  Value linux_pkg(dyn::import_module("zavik.libs.parser.linux"));
  // The package carries its token as an attribute, and the name in it must agree with the token
  // under which its parsers are registered.
  EXPECT_EQ(dyn::str(dyn::getattr(dyn::getattr(linux_pkg, "__abstract_token"), "name")), "linux");
}

}  // namespace
