/*
 * Runs parser classes built on the spot through the extractor base class and checks what comes
 * out, what is stored on the parser and what is logged. A parse runs the first context's
 * operation, checks the output against the schema, and merges in the next context's output while
 * keys are missing; selected keys are then cut from the result. The key-usage tests switch on
 * tracing, under which outputs come back as maps that note each key read in one record shared by
 * the whole process. That switch has to be off again after such a test, or later parses give
 * traced maps.
 */
#include "zavik/extractor/_extractor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/banner.hpp"
#include "trasko/errors.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/extractor/util/usagemap.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Args;
using dyn::Kwargs;
using dyn::Value;
using zavik::extractor::Extractor;
using zavik::extractor::util::UsageMap;
namespace util = zavik::extractor::util;

// Log captures attach to this logger by name, so it has to be the one the extractor module writes
// to.
constexpr const char* kLogger = "zavik.extractor._extractor";

Value d(std::initializer_list<std::pair<Value, Value>> items) {
  return dyn::dict(items);
}

// A context operation: gives a new output on each call (merging changes outputs in place).
using Op = std::function<Value(const Value& kwargs)>;

Op gives(std::function<Value()> make) {
  return [make = std::move(make)](const Value&) { return make(); };
}

// The parser class `name` of module `module` with a schema and context operations, each of which
// notes its call and the keywords it got in `calls`.
dyn::Class* parser_class(const char* name, Value schema, std::map<std::string, Op> ops,
                         std::vector<std::string>* calls = nullptr, const char* module = "tests.demo") {
  // Deriving from the base class brings in parse, call_parser and the default contexts. The module
  // name matters for tracing, where entries are filed under module and class name.
  dyn::Class* k = dyn::Class::make(name, {Extractor::class_object()}, module);
  k->set_member("schema", std::move(schema));
  // Each operation becomes a method named after its context. The lambda copies the name and the
  // operation because it outlives this loop, but holds `calls` as a plain pointer, so that vector
  // must live as long as the class is used.
  for (auto& [context, op] : ops)
    k->def(context, {{"self"}, {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
           [context = context, op = op, calls](Args& a) {
             // A note reads like "cli {'vrf': 'red'}": the context, then the keywords that reached
             // the operation.
             if (calls) calls->push_back(context + " " + dyn::repr(a[1]));
             return op(a[1]);
           });
  return k;
}

Value make_parser(dyn::Class* cls, Kwargs kwargs = {}) {
  // A plain text serves as the device, since these operations never use one.
  return Extractor::create(cls, Value("device"), std::move(kwargs));
}

Value parse(const Value& parser, Kwargs kwargs = {}) {
  return dyn::call_method(parser, "parse", {}, std::move(kwargs));
}

// name and count required, note optional.
Value demo_schema() {
  using namespace util;
  return schema_dict({{"name", type_str()}, {"count", type_int()}, {Optional("note"), type_str()}});
}

// Tracing switched on for one test; the process-wide switch is put back afterwards so that the
// other suites of this program get plain outputs.
class TracingOn {
 public:
  // The hook takes one argument, for which None will do.
  TracingOn() { zavik::extractor::enable_key_usage_trace(Value()); }
  // Sets the switch to off rather than to its earlier state, so these objects are not to be
  // nested.
  ~TracingOn() { Extractor::key_traceable = false; }
};

class ExtractorTest : public ::testing::Test {
 protected:
  // Registers once for the suite; the tests that import the extractor module by name rely on it.
  static void SetUpTestSuite() { zavik::register_modules(); }
  // The test framework builds a new fixture object for each test, so the notes start out empty.
  std::vector<std::string> calls;
};

// --- Construction ---------------------------------------------------------------------------------

TEST_F(ExtractorTest, ConstructionKeepsContextsInOrderWithoutRepeats) {
  dyn::Class* plain = parser_class("ShowPlain", Value(), {});
  dyn::Class* own_default = parser_class("ShowOwnDefault", Value(), {});
  // Differs from the base default "cli", so the case below can tell which of the two is read.
  own_default->set_member("DEFAULT_CONTEXT", Value("xml"));
  dyn::Class* snmp = parser_class("ShowSnmp", Value(), {});
  // Replaces the base list and so makes "snmp" a known context for this class.
  snmp->set_member("CONTEXT_LIST", dyn::list({"cli", "snmp"}));
  struct Case {
    const char* label;
    dyn::Class* cls;
    // Without a value the keyword is not passed at all, which gives the default. An empty list is
    // passed on and stays empty.
    std::optional<Value> context;
    const char* expected;
  };
  const Case cases[] = {
      {"one name as text", plain, Value("cli"), "['cli']"},
      {"repeats dropped, first place kept", plain, dyn::list({"xml", "cli", "xml"}), "['xml', 'cli']"},
      {"a tuple of names", plain, dyn::tuple({"yang", "rest"}), "['yang', 'rest']"},
      {"the default", plain, std::nullopt, "['cli']"},
      {"the default ignores a subclass's own", own_default, std::nullopt, "['cli']"},
      {"a subclass's own context list", snmp, dyn::list({"cli", "snmp"}), "['cli', 'snmp']"},
      {"an empty list", plain, dyn::list({}), "[]"},
  };
  for (const auto& c : cases) {
    Kwargs kwargs;
    if (c.context) kwargs.add("context", *c.context);
    Value parser = make_parser(c.cls, std::move(kwargs));
    EXPECT_EQ(dyn::repr(dyn::getattr(parser, "context")), c.expected) << c.label;
    // The attributes start in the same state whatever contexts were given: no output yet and
    // nothing validated.
    EXPECT_EQ(dyn::getattr(parser, "device"), Value("device")) << c.label;
    EXPECT_TRUE(dyn::getattr(parser, "parsed_output").is_none()) << c.label;
    EXPECT_EQ(dyn::getattr(parser, "schema_validated"), Value(false)) << c.label;
  }
}

TEST_F(ExtractorTest, UnknownContextIsAnAssertion) {
  dyn::Class* cls = parser_class("ShowUnknown", Value(), {});
  try {
    // "cli" is known and passes, so the error names the second entry.
    make_parser(cls, {{"context", dyn::list({"cli", "snmp"})}});
    ADD_FAILURE() << "snmp is not a context of the base class";
  } catch (const dyn::AssertionError& e) {
    EXPECT_EQ(e.text(), "unknown context snmp supplied in parser");
  }
  // The check is an assertion, so with assertions off the unknown name is simply stored. They go
  // back on right after creation so that later tests have them.
  dyn::set_assertion_checks(false);
  Value parser = make_parser(cls, {{"context", Value("snmp")}});
  dyn::set_assertion_checks(true);
  EXPECT_EQ(dyn::repr(dyn::getattr(parser, "context")), "['snmp']") << "no check without assertions";
}

TEST_F(ExtractorTest, FurtherKeywordsBecomeAttributesExceptParsedOutput) {
  dyn::Class* cls = parser_class("ShowKeywords", Value(), {{"cli", gives([] {
                                                              return d({{"name", "a"}});
                                                            })}});
  // The class has no schema, but the keyword puts one on the object. The output lacks the required
  // count, so the missing-key error below proves that the object's schema is used.
  Value parser =
      make_parser(cls, {{"vrf", Value("red")}, {"parsed_output", Value(5)}, {"schema", demo_schema()}});
  EXPECT_EQ(dyn::getattr(parser, "vrf"), Value("red"));
  EXPECT_TRUE(dyn::getattr(parser, "parsed_output").is_none());
  EXPECT_THROW(parse(parser), util::SchemaMissingKeyError) << "the object's own schema is the one checked";
  EXPECT_THROW(make_parser(cls, {{"tracer", Value(1)}}), dyn::AttributeError) << "tracer is read-only";
}

// --- Context operations ---------------------------------------------------------------------------

TEST_F(ExtractorTest, CallParserGivesTheBoundOperationOrTheFixedError) {
  dyn::Class* cls = parser_class("ShowCall", Value(), {{"cli", gives([] { return d({{"a", 1}}); })}});
  Value parser = make_parser(cls);
  // The operation comes back bound to the parser, so it can be called without arguments.
  Value op = dyn::call_method(parser, "call_parser", {Value("cli")});
  EXPECT_EQ(dyn::repr(dyn::call(op)), "{'a': 1}");
  try {
    dyn::call_method(parser, "call_parser", {Value("yang")});
    ADD_FAILURE() << "no yang operation";
  } catch (const dyn::AttributeError& e) {
    // There is no space between the two sentences of this message; the text is compared exactly.
    EXPECT_EQ(
        e.text(),
        "'yang' has not been defined in class 'ShowCall'.Make sure the parser object has correct context "
        "method associate with.");
    // The failed lookup inside call_parser must not be attached to the error the caller sees.
    EXPECT_FALSE(e.cause);
    EXPECT_FALSE(e.context);
  }
}

TEST_F(ExtractorTest, WithoutSchemaOnlyTheFirstContextRuns) {
  dyn::Class* cls = parser_class("ShowNoSchema", Value(),
                                 {{"cli", gives([] {
                                     return d({{"a", 1}});
                                   })},
                                  {"yang", gives([] { return d({}); })}},
                                 &calls);
  // Without a schema nothing can be missing, so there is no reason to go on to "yang".
  Value parser = make_parser(cls, {{"context", dyn::list({"cli", "yang"})}});
  Value out = parse(parser, {{"vrf", Value("red")}, {"context", Value("xml")}});
  EXPECT_EQ(dyn::repr(out), "{'a': 1}");
  EXPECT_EQ(calls, std::vector<std::string>{"cli {'vrf': 'red'}"}) << "parse's own context is not passed on";
  EXPECT_EQ(dyn::getattr(parser, "schema_validated"), Value(false));
  // The stored output is the very object returned, not a copy, so a change to one shows in the
  // other.
  EXPECT_TRUE(dyn::getattr(parser, "parsed_output").is(out));
}

TEST_F(ExtractorTest, OutputsWithoutSchemaMustBeDictsWhenNotEmpty) {
  struct Case {
    const char* label;
    std::function<Value()> output;
    const char* expected;  // repr of the result, or null for the type error
  };
  // Only a non-empty value that is not a dict is refused. Empty values pass whatever their type,
  // so an empty list comes back as "[]" and None as None.
  const Case cases[] = {
      {"a non-empty list", [] { return dyn::list({1}); }, nullptr},
      {"a text", [] { return Value("x"); }, nullptr},
      {"an empty list", [] { return dyn::list({}); }, "[]"},
      {"None", [] { return Value(); }, "None"},
      {"a dict", [] { return d({{"a", 1}}); }, "{'a': 1}"},
  };
  for (const auto& c : cases) {
    dyn::Class* cls = parser_class("ShowType", Value(), {{"cli", gives(c.output)}});
    Value parser = make_parser(cls);
    if (c.expected) {
      EXPECT_EQ(dyn::repr(parse(parser)), c.expected) << c.label;
      // Tracing keys never makes a parse fail: what has no keys comes back as it is.
      TracingOn on;
      // Parses again with tracing on; a list or None has no keys to trace and must come back
      // unwrapped.
      EXPECT_EQ(dyn::repr(parse(parser)), c.expected) << c.label << " (traced)";
      continue;
    }
    try {
      parse(parser);
      ADD_FAILURE() << c.label;
    } catch (const dyn::TypeError& e) {
      // The message is put together from the parser's text, the context and the type of a fresh
      // output, since the parser's text is not fixed.
      EXPECT_EQ(e.text(), "Output of parser '" + dyn::str(parser) + "'.'cli' is of type '" +
                              dyn::repr(dyn::type_of(c.output())->self()) +
                              "' while the parser output should be a 'dict'.")
          << c.label;
    }
  }
}

TEST_F(ExtractorTest, EmptyContextListFailsBeforeReturning) {
  dyn::Class* cls = parser_class("ShowNothing", Value(), {});
  // An empty list is accepted at construction; the failure comes only when parse finds nothing to
  // run.
  Value parser = make_parser(cls, {{"context", dyn::list({})}});
  try {
    parse(parser);
    ADD_FAILURE();
  } catch (const dyn::ValueError& e) {
    EXPECT_EQ(e.text(), "Parser ShowNothing has no context to run");
  }
}

TEST_F(ExtractorTest, SubCommandFailureIsAnInvalidCommandOnlyAtTheFirstContext) {
  // The body only throws, so the return type has to be spelled out for the lambda to fit Op.
  Op fails = [](const Value&) -> Value { throw trasko::SubCommandFailure("rejected", "% Invalid input"); };
  dyn::Class* first = parser_class("ShowFirstFails", demo_schema(), {{"cli", fails}});
  try {
    parse(make_parser(first));
    ADD_FAILURE();
  } catch (const util::InvalidCommandError& e) {
    // The new error has no text of its own; what the device answered is reached through its cause.
    EXPECT_EQ(e.text(), "");
    ASSERT_TRUE(e.cause);
    EXPECT_EQ(e.cause->kind(), "SubCommandFailure");
  }
  dyn::Class* second = parser_class("ShowSecondFails", demo_schema(),
                                    {{"cli", gives([] {
                                        return d({{"name", "a"}});
                                      })},
                                     {"yang", fails}});
  Value parser = make_parser(second, {{"context", dyn::list({"cli", "yang"})}});
  // At the second context the failure passes out as it is. The first context's output has been
  // stored by then and stays readable on the parser.
  EXPECT_THROW(parse(parser), trasko::SubCommandFailure);
  EXPECT_EQ(dyn::repr(dyn::getattr(parser, "parsed_output")), "{'name': 'a'}");
}

// --- Contexts and the schema ---------------------------------------------------------------------

TEST_F(ExtractorTest, LaterContextsRunOnlyUntilTheSchemaIsSatisfied) {
  // The class has no "yang" operation, so looking it up would raise an AttributeError. A clean
  // result shows that parse stopped at "cli".
  dyn::Class* cls =
      parser_class("ShowFirstEnough", demo_schema(), {{"cli", gives([] {
                                                         return d({{"name", "a"}, {"count", 1}});
                                                       })}},
                   &calls);
  Value parser = make_parser(cls, {{"context", dyn::list({"cli", "yang"})}});
  EXPECT_EQ(dyn::repr(parse(parser)), "{'name': 'a', 'count': 1}") << "yang is never looked up";
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(dyn::getattr(parser, "schema_validated"), Value(true));
}

TEST_F(ExtractorTest, MissingKeysAreTakenFromTheNextContextMerged) {
  struct Case {
    bool ignore_update;
    const char* expected;
  };
  // Both runs take count 2 from "yang", the only source of it. They differ in the key both
  // contexts give: ignore_update keeps the first name "a", without it the later "b" wins.
  for (const Case& c : {Case{true, "{'name': 'a', 'count': 2}"}, Case{false, "{'name': 'b', 'count': 2}"}}) {
    calls.clear();
    dyn::Class* cls = parser_class("ShowMerged", demo_schema(),
                                   {{"cli", gives([] {
                                       return d({{"name", "a"}});
                                     })},
                                    {"yang", gives([] {
                                       return d({{"name", "b"}, {"count", 2}});
                                     })}},
                                   &calls);
    Value parser = make_parser(cls, {{"context", dyn::list({"cli", "yang"})}});
    dyn::logging::CaptureLogs logs(kLogger, dyn::logging::DEBUG);
    Value out = parse(parser, {{"ignore_update", Value(c.ignore_update)}});
    EXPECT_EQ(dyn::repr(out), c.expected) << "the whole valid output, not just the missing key";
    // One line is logged for the single move from "cli" to "yang".
    EXPECT_EQ(logs.handler().messages(),
              std::vector<std::string>{
                  "Context 'cli' did not satisfy all the schema keys checking now with 'yang'"});
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(dyn::getattr(parser, "schema_validated"), Value(true));
  }
}

TEST_F(ExtractorTest, MissingKeysAtTheLastContextPassOutWithTheParser) {
  dyn::Class* cls = parser_class("ShowStillShort", demo_schema(),
                                 {{"cli", gives([] {
                                     return d({{"name", "a"}});
                                   })},
                                  {"yang", gives([] {
                                     return d({{"note", "n"}});
                                   })}});
  Value parser = make_parser(cls, {{"context", dyn::list({"cli", "yang"})}});
  try {
    parse(parser);
    ADD_FAILURE();
  } catch (util::SchemaMissingKeyError& e) {
    // The error carries the parser, through which a caller can reach the partial output.
    EXPECT_TRUE(e.getattribute("parser").is(parser));
  }
  // The merge of both contexts is kept, yet count is still missing, so the schema was never met.
  EXPECT_EQ(dyn::repr(dyn::getattr(parser, "parsed_output")), "{'name': 'a', 'note': 'n'}");
  EXPECT_EQ(dyn::getattr(parser, "schema_validated"), Value(false));
}

TEST_F(ExtractorTest, MissingNextOperationFailsAfterTheInfoLine) {
  dyn::Class* cls = parser_class("ShowNoYang", demo_schema(), {{"cli", gives([] {
                                                                  return d({{"name", "a"}});
                                                                })}});
  Value parser = make_parser(cls, {{"context", dyn::list({"cli", "yang"})}});
  dyn::logging::CaptureLogs logs(kLogger, dyn::logging::DEBUG);
  try {
    parse(parser);
    ADD_FAILURE();
  } catch (const dyn::AttributeError& e) {
    EXPECT_NE(e.text().find("'yang' has not been defined in class 'ShowNoYang'"), std::string::npos);
  }
  // The info line is written before "yang" is looked up, so it appears even though the lookup then
  // fails.
  EXPECT_EQ(logs.handler().messages().size(), 1u);
  EXPECT_EQ(dyn::repr(dyn::getattr(parser, "parsed_output")), "{'name': 'a'}");
}

TEST_F(ExtractorTest, SchemaEngineErrorsByKind) {
  struct Case {
    const char* label;
    std::function<Value()> output;
    // Each case runs parse itself, because the expected errors are of different types and one
    // needs a closer look at its cause.
    std::function<void(const Value& parser)> check;
  };
  const Case cases[] = {
      {"empty output", [] { return d({}); },
       [](const Value& p) { EXPECT_THROW(parse(p), util::SchemaEmptyParserError); }},
      {"unsupported key",
       [] {
         return d({{"name", "a"}, {"count", 1}, {"extra", 1}});
       },
       [](const Value& p) { EXPECT_THROW(parse(p), util::SchemaUnsupportedKeyError); }},
      {"wrong type",
       [] {
         return d({{"name", "a"}, {"count", "many"}});
       },
       [](const Value& p) {
         try {
           parse(p);
           ADD_FAILURE();
         } catch (const util::SchemaError&) {
           // This handler stands before the general one, so a schema error that was let out
           // unwrapped fails the test instead of being taken for the wrapped error.
           ADD_FAILURE() << "a type error is reported as the general error";
         } catch (const dyn::Exception& e) {
           // A wrong type is wrapped in a plain Exception naming the parser, with the schema
           // engine's error as its cause; the missing-key, unsupported-key and empty-output errors
           // pass out under their own types.
           EXPECT_EQ(e.kind_and_text(), "Exception: Parser ShowEngine schema checking failed");
           ASSERT_TRUE(e.cause);
           EXPECT_EQ(e.cause->kind(), "SchemaTypeError");
         }
       }},
  };
  for (const auto& c : cases) {
    dyn::Class* cls = parser_class("ShowEngine", demo_schema(), {{"cli", gives(c.output)}});
    Value parser = make_parser(cls);
    c.check(parser);
    // The output is stored before the schema check, so it can be inspected after each of these
    // failures.
    EXPECT_EQ(dyn::repr(dyn::getattr(parser, "parsed_output")), dyn::repr(c.output())) << c.label;
  }
}

TEST_F(ExtractorTest, SchemaValidatedStaysTrueOnceSet) {
  int run = 0;
  dyn::Class* cls =
      parser_class("ShowTwice", demo_schema(),
                   {{"cli", [&run](const Value&) {
                       // The first run meets the schema, the second lacks count.
                       return ++run == 1 ? d({{"name", "a"}, {"count", 1}}) : d({{"name", "a"}});
                     }}});
  Value parser = make_parser(cls);
  parse(parser);
  EXPECT_THROW(parse(parser), util::SchemaMissingKeyError);
  // The flag tells that some parse of this object succeeded, not that the latest one did: the
  // failed second run does not reset it.
  EXPECT_EQ(dyn::getattr(parser, "schema_validated"), Value(true));
}

// --- Key selection --------------------------------------------------------------------------------

Value version_output() {
  // Builds a new dict on each call, so a test can compare against an untouched copy. Three of the
  // four software keys begin with "kickstart", which shows whether a pattern must cover a whole
  // key.
  return d({{"hardware", d({{"bootflash", "2G"}, {"model", "m1"}})},
            {"software", d({{"kickstart", "k"},
                            {"kickstart_compile_time", "t"},
                            {"kickstart_image_file", "f"},
                            {"system", "s"}})},
            {"reason", "Reset"},
            {"kernel_uptime", d({{"days", 1}, {"hours", 2}, {"minutes", 3}, {"seconds", 4}})}});
}

TEST_F(ExtractorTest, SelectedKeysKeepTheMatchingEntries) {
  struct Case {
    Value keys;
    const char* kept;
  };
  // A selection is a list of paths, and each step of a path is a pattern for one level of the
  // dict. A pattern need not cover the key: "kickstart" also keeps kickstart_compile_time and
  // kickstart_image_file, but not system. The result follows the order of the selection, so
  // "reason" comes before "hardware" although the output has them the other way round.
  const Case cases[] = {
      {dyn::list({dyn::list({"hardware", "bootflash"})}), "{'hardware': {'bootflash': '2G'}}"},
      {dyn::list({dyn::tuple({".*", "kickstart"})}),
       "{'software': {'kickstart': 'k', 'kickstart_compile_time': 't', 'kickstart_image_file': 'f'}}"},
      {dyn::list({dyn::list({"reason"})}), "{'reason': 'Reset'}"},
      {dyn::list({dyn::list({"^kernel", ".*"})}),
       "{'kernel_uptime': {'days': 1, 'hours': 2, 'minutes': 3, 'seconds': 4}}"},
      {dyn::list({dyn::list({"reason"}), dyn::list({"hardware", "model"})}),
       "{'reason': 'Reset', 'hardware': {'model': 'm1'}}"},
      {dyn::list({}), "{}"},
  };
  dyn::Class* cls = parser_class("ShowVersion", Value(), {});
  Value parser = make_parser(cls);
  for (const auto& c : cases) {
    Value output = version_output();
    // The extra keyword has no effect; it shows that parse's keywords may be passed along.
    Value kept = dyn::call_method(parser, "parse_selected_keys", {c.keys, output}, {{"vrf", Value("red")}});
    EXPECT_EQ(dyn::repr(kept), c.kept) << dyn::repr(c.keys);
    EXPECT_EQ(dyn::repr(output), dyn::repr(version_output())) << "the output is only read";
  }
}

TEST_F(ExtractorTest, UnmatchedSelectedKeyIsKeptAsGiven) {
  dyn::Class* cls = parser_class("ShowUnmatched", Value(), {});
  Value parser = make_parser(cls);
  // Held in a variable of its own so that identity can be checked: the parser keeps this same
  // list, not a copy.
  Value missing = dyn::list({"nothing"});
  Value keys = dyn::list({dyn::list({"reason"}), missing, dyn::list({"hardware", "bootflash"})});
  // The first path matches and the second does not. One unmatched path is enough to fail the whole
  // selection.
  EXPECT_THROW(dyn::call_method(parser, "parse_selected_keys", {keys, version_output()}),
               util::ParseSelectedKeysException);
  EXPECT_TRUE(dyn::getattr(parser, "key_unmatched").is(missing));
  dyn::call_method(parser, "parse_selected_keys", {dyn::list({dyn::list({"reason"})}), version_output()});
  EXPECT_TRUE(dyn::getattr(parser, "key_unmatched").is(missing)) << "a later success leaves it";
}

TEST_F(ExtractorTest, ParseSelectsKeysButKeepsTheFullParsedOutput) {
  dyn::Class* cls = parser_class("ShowSelect", Value(), {{"cli", gives(version_output)}}, &calls);
  Value parser = make_parser(cls);
  // Only vrf reaches the operation, as the note checked below shows; selected_keys is used up by
  // parse.
  Value out = parse(parser, {{"selected_keys", dyn::list({dyn::list({"reason"})})}, {"vrf", Value("red")}});
  EXPECT_EQ(dyn::repr(out), "{'reason': 'Reset'}");
  // Selection builds a separate result and leaves the stored output whole.
  EXPECT_EQ(dyn::repr(dyn::getattr(parser, "parsed_output")), dyn::repr(version_output()));
  EXPECT_EQ(calls, std::vector<std::string>{"cli {'vrf': 'red'}"});
  // parse treats an empty selection as no selection, whereas parse_selected_keys called directly
  // with an empty list gives an empty dict.
  EXPECT_EQ(dyn::repr(parse(parser, {{"selected_keys", dyn::list({})}})), dyn::repr(version_output()))
      << "an empty selection selects nothing away";
}

TEST_F(ExtractorTest, FailedSelectionIsAKeyErrorWhateverTheContexts) {
  struct Case {
    const char* label;
    Value schema;
    Value contexts;
    Value schema_not_validated;
  };
  // In the second case "yang" gives only the name and "cli" adds the count, so the selection is
  // tried on the merged output. In the third there is no schema, so only "cli" runs.
  const Case cases[] = {
      {"one context", demo_schema(), dyn::list({"cli"}), Value(false)},
      {"the second context completes the output", demo_schema(), dyn::list({"yang", "cli"}), Value(false)},
      {"no schema", Value(), dyn::list({"cli", "yang"}), Value(true)},
  };
  for (const auto& c : cases) {
    dyn::Class* cls = parser_class("ShowNoMatch", c.schema,
                                   {{"cli", gives([] {
                                       return d({{"name", "a"}, {"count", 1}});
                                     })},
                                    {"yang", gives([] {
                                       return d({{"name", "a"}});
                                     })}});
    Value parser = make_parser(cls, {{"context", c.contexts}});
    try {
      // No output has a key matching "nothing". The selection's own exception is turned into a
      // KeyError with one fixed text in each of the three cases.
      parse(parser, {{"selected_keys", dyn::list({dyn::list({"nothing"})})}});
      ADD_FAILURE() << c.label;
    } catch (const dyn::KeyError& e) {
      ASSERT_EQ(e.args().size(), 1u);
      EXPECT_EQ(e.args()[0],
                Value("The selected key '['nothing']' is not found in parser output, key selection "
                      "failed"))
          << c.label;
    }
    // Set to true only where there was no schema to check against; the failed selection does not
    // affect it.
    EXPECT_EQ(dyn::getattr(parser, "schema_not_validated"), c.schema_not_validated) << c.label;
  }
}

// --- Key-usage tracing ----------------------------------------------------------------------------

std::string entry_text(const std::string& name) {
  // The record is shared by the process, so the lock is held until the entry has been turned into
  // text. "-" stands for a name without an entry, as opposed to "set()" for one with no reads yet.
  auto lock = UsageMap::lock_tracer();
  const Value* entry = UsageMap::tracer().as<dyn::Dict>()->find(Value(name));
  return entry ? dyn::repr(*entry) : "-";
}

TEST_F(ExtractorTest, TracedOutputsRecordUnderModuleAndClassName) {
  auto output = [] { return d({{"name", "a"}, {"count", 1}}); };
  // Two classes with the same name in different modules, to show that the module name keeps their
  // entries apart.
  dyn::Class* a = parser_class("Traced", demo_schema(), {{"cli", gives(output)}}, nullptr, "tests.a");
  dyn::Class* b = parser_class("Traced", demo_schema(), {{"cli", gives(output)}}, nullptr, "tests.b");
  dyn::Class* own_switch = parser_class("OwnSwitch", Value(), {{"cli", gives(output)}}, nullptr, "tests.a");
  // The switch is read from the base class, so this member is ignored.
  own_switch->set_member("key_traceable", Value(true));
  EXPECT_FALSE(parse(make_parser(own_switch)).as<UsageMap>()) << "a subclass's own switch changes nothing";
  EXPECT_FALSE(parse(make_parser(a)).as<UsageMap>()) << "tracing is off";
  EXPECT_EQ(entry_text("tests.a.Traced"), "-");
  {
    // The inner block ends the tracing before the last check, which sees the switch off again.
    TracingOn on;
    Value first = parse(make_parser(a));
    ASSERT_TRUE(first.as<UsageMap>());
    // parse adds the empty entry itself, so a parser whose output nobody reads still shows up in
    // the record.
    EXPECT_EQ(entry_text("tests.a.Traced"), "set()") << "the entry is there before any read";
    dyn::getitem(first, Value("name"));
    Value second = parse(make_parser(a));
    dyn::getitem(second, Value("count"));
    // Each read is noted as a path, here a tuple with one key. The second parse adds to the entry
    // of the first rather than starting anew.
    EXPECT_EQ(entry_text("tests.a.Traced"), "{('name',), ('count',)}") << "one entry per class";
    dyn::getitem(parse(make_parser(b)), Value("count"));
    EXPECT_EQ(entry_text("tests.b.Traced"), "{('count',)}");
    // The native switch is visible as a class attribute, in its present state.
    EXPECT_EQ(dyn::getattr(Extractor::class_object()->self(), "key_traceable"), Value(true));
  }
  EXPECT_EQ(dyn::getattr(Extractor::class_object()->self(), "key_traceable"), Value(false));
}

TEST_F(ExtractorTest, TracerIsTheOneRecordThroughClassesAndObjects) {
  dyn::Class* cls = parser_class("ShowTracer", Value(), {});
  Value parser = make_parser(cls);
  // The base class, a subclass and an object all lead to the same record object, so no parser has
  // a record of its own.
  for (const Value& holder : {Extractor::class_object()->self(), cls->self(), parser})
    EXPECT_TRUE(dyn::getattr(holder, "tracer").is(UsageMap::tracer())) << dyn::repr(holder);
  EXPECT_THROW(dyn::setattr(parser, "tracer", Value(1)), dyn::AttributeError);
}

TEST_F(ExtractorTest, ClassPropertyCallsItsGetterWithTheClassReached) {
  Value module = Value(dyn::import_module("zavik.extractor._extractor"));
  Value make = dyn::getattr(module, "classproperty");
  // Returns the name of the class it is handed, which shows which class the property passes on.
  auto getter =
      dyn::Function::make("which", {{"cls"}}, [](Args& a) { return dyn::getattr(a[0], "__name__"); });
  dyn::Class* base = dyn::Class::make("Base", {dyn::Object::class_object()}, "tests.cp");
  base->set_member("plain", dyn::call(make, {Value(getter)}));
  // The same getter wrapped as a class method; the property has to accept both forms and give the
  // same answers.
  base->set_member("bound", dyn::call(make, {Value(std::make_shared<dyn::ClassMethod>(Value(getter)))}));
  dyn::Class* derived = dyn::Class::make("Derived", {base}, "tests.cp");
  Value object = dyn::call(derived->self());
  for (const char* attr : {"plain", "bound"}) {
    EXPECT_EQ(dyn::getattr(base->self(), attr), Value("Base")) << attr;
    // The property sits on Base, but the getter receives the class it was reached through, and for
    // an object the class of that object.
    EXPECT_EQ(dyn::getattr(derived->self(), attr), Value("Derived")) << attr;
    EXPECT_EQ(dyn::getattr(object, attr), Value("Derived")) << attr;
    EXPECT_THROW(dyn::setattr(object, attr, Value(1)), dyn::AttributeError) << attr;
  }
}

// --- Trace hooks ----------------------------------------------------------------------------------

TEST_F(ExtractorTest, HooksSwitchTracingOnAndLogTheWholeRecord) {
  Value module = Value(dyn::import_module("zavik.extractor._extractor"));
  Value enable = dyn::getattr(module, "enable_key_usage_trace");
  Value log = dyn::getattr(module, "log_key_usage_trace");
  // Both hooks take exactly one argument: none and two are refused.
  for (const Value& hook : {enable, log}) {
    EXPECT_THROW(dyn::call(hook), dyn::TypeError);
    EXPECT_THROW(dyn::call(hook, {Value(1), Value(2)}), dyn::TypeError);
  }
  dyn::Class* cls = parser_class("Hooked", Value(), {{"cli", gives([] {
                                                        auto out = dyn::Dict::make();
                                                        // Integer keys show how the logged record is sorted:
                                                        // by number 2 comes before 10, by text it would come
                                                        // after.
                                                        for (int i : {10, 2, 1}) out->set(Value(i), Value(i));
                                                        return Value(out);
                                                      })}},
                                 nullptr, "tests.hooks");
  // Puts the switch back even when the ASSERT below leaves the test early. TracingOn is not used,
  // as here the module's own hook does the switching.
  struct Restore {
    ~Restore() { Extractor::key_traceable = false; }
  } restore;
  dyn::call(enable, {Value()});
  // A second call leaves tracing on; it does not toggle.
  dyn::call(enable, {Value()});
  EXPECT_TRUE(Extractor::key_traceable);
  Value out = parse(make_parser(cls));
  // Starts after the parse, so the four messages expected below are those of the two log calls: a
  // banner and the record text for each.
  dyn::logging::CaptureLogs logs(kLogger, dyn::logging::DEBUG);
  dyn::call(log, {Value()});
  // Key 10 is read before 2, yet the record lists (2,) first. Key 1 is never read and so does not
  // appear.
  dyn::getitem(out, Value(10));
  dyn::getitem(out, Value(2));
  dyn::call(log, {Value()});
  auto messages = logs.handler().messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], tolvar::banner("Extractor Key Usage"));
  EXPECT_EQ(messages[2], messages[0]);
  // The record also holds entries from other tests in the same process, so the text is searched
  // rather than compared whole.
  EXPECT_NE(messages[1].find("'tests.hooks.Hooked': set()"), std::string::npos) << messages[1];
  EXPECT_NE(messages[3].find("'tests.hooks.Hooked': {(2,), (10,)}"), std::string::npos) << messages[3];
  for (const auto& r : logs.handler().records()) EXPECT_EQ(r.levelno, dyn::logging::INFO);
}

TEST_F(ExtractorTest, RecordTextListsOneNamePerLineInOrder) {
  // Entries can be added without a parse. Zeta goes in first, so the order found below comes from
  // sorting and not from insertion.
  UsageMap::add_entry("tests.order.Zeta");
  UsageMap::add_entry("tests.order.Alpha");
  UsageMap::add_entry("tests.order.A");
  dyn::logging::CaptureLogs logs(kLogger, dyn::logging::DEBUG);
  zavik::extractor::log_key_usage_trace(Value());
  // Message 0 is the banner, message 1 the record.
  const std::string text = logs.handler().messages().at(1);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  // Each name after the first starts a new line with one space. The entry "tests.order.A" sorts
  // before Alpha, so Alpha is never the first name, which would follow the opening brace directly.
  std::size_t alpha = text.find("\n 'tests.order.Alpha': set(),\n");
  // No comma is expected here, because Zeta may be the last name in the record.
  std::size_t zeta = text.find("\n 'tests.order.Zeta': set()");
  ASSERT_NE(alpha, std::string::npos) << text;
  ASSERT_NE(zeta, std::string::npos) << text;
  EXPECT_LT(alpha, zeta);
}

TEST_F(ExtractorTest, ModuleHoldsTheParserBaseAndItsLogger) {
  Value module = Value(dyn::import_module("zavik.extractor._extractor"));
  // The module's class, logger and base attributes are what a caller gets by importing it by name,
  // so they have to be the same objects the native code uses.
  EXPECT_TRUE(dyn::getattr(module, "Extractor").is(Extractor::class_object()->self()));
  EXPECT_TRUE(dyn::getattr(module, "logger").is(Value(dyn::logging::getLogger(kLogger))));
  EXPECT_TRUE(dyn::callable(dyn::getattr(module, "tclparser")));
  Value base = Extractor::class_object()->self();
  // These are the contexts accepted when a subclass has no list of its own; the first of them is
  // also the default.
  EXPECT_EQ(dyn::repr(dyn::getattr(base, "CONTEXT_LIST")), "('cli', 'xml', 'yang', 'rest')");
  EXPECT_EQ(dyn::getattr(base, "DEFAULT_CONTEXT"), Value("cli"));
  EXPECT_TRUE(dyn::getattr(base, "schema").is_none());
}

}  // namespace
