/*
 * Checks the layouts that datafiles are validated against, and the operations used inside them.
 * The per-kind cases lie in YAML files that one test walks through; the others call the operations
 * directly, translate dotted names into callables, and reach the same objects through the runtime
 * module. The translation tests work on a small package that their fixture registers before each
 * test and forgets afterwards, so its modules do not stay behind for other tests.
 */
#include "zavik/harness/datafile/schema.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "error_text.hpp"
#include "kinds.hpp"
#include "tolvar/utils/schemaengine.hpp"
#include "zavik/harness/datafile/loader.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using zavik::harness::datafile::DatafileKind;
using zavik::harness::datafile::layout_of;
namespace schema = zavik::harness::datafile::schema;

namespace {

// Ends in a slash because the kind's name and ".yaml" are appended directly.
const std::string kCases = std::string(ZAVIK_TEST_DATA) + "/harness/datafile/cases/";

// Each case file is a table: `datafile` checked against the layout of its kind must fail with
// `error`, or pass and come out as `result` (the datafile itself when no result is given).
TEST(DatafileLayouts, CasesOfEachKind) {
  for (const auto& [name, kind] : datafile_test::kKinds) {
    tolvar::utils::Schema layout(layout_of(kind));
    Value cases = yaml::safe_load_file(kCases + name + ".yaml");
    // An empty case file would let the loop below pass without checking a thing. The assertion
    // ends the test at once, so the kinds after it are not tried either.
    ASSERT_GT(len(cases), 0u) << name;
    for (const Value& c : iterate(cases)) {
      std::string label = std::string(name) + ": " + str(getitem(c, "case"));
      Value datafile = getitem(c, "datafile");
      // None when the case has no such key, which means that the datafile must pass.
      Value error = c.as<Dict>()->get("error");
      try {
        Value out = layout.validate(datafile);
        EXPECT_TRUE(error.is_none()) << label << ": passed, expected " << str(error);
        // Compared as repr, so the order of keys counts. Without a result key the datafile itself
        // is the expected value, and validation then has to give back equal contents.
        EXPECT_EQ(repr(out), repr(c.as<Dict>()->get("result", datafile))) << label;
      } catch (const tolvar::utils::SchemaError& e) {
        // A case that should have passed but failed also ends here; "(no error)" then stands
        // against the message that came.
        EXPECT_EQ(e.text(), error.is_none() ? "(no error)" : str(error)) << label;
      }
    }
  }
}

TEST(DatafileLayouts, PassThroughOperations) {
  Value items = list({"a"});
  EXPECT_EQ(repr(schema::str_to_list("x")), "['x']");
  // An empty text is still a text and is wrapped like the others, not turned into an empty list.
  EXPECT_EQ(repr(schema::str_to_list("")), "['']");
  // What is not a text comes back as the same object, without a copy, be it a list, None or a
  // number.
  EXPECT_TRUE(schema::str_to_list(items).is(items));
  EXPECT_TRUE(schema::str_to_list(None).is_none());
  EXPECT_TRUE(schema::str_to_list(5).is(Value(5)));
  // Chosen to differ in type, with None and an empty dict among them: the three operations below
  // must return each one untouched.
  const Value values[] = {Value("None"), items, Value(3), Value(), dict({})};
  for (const Value& v : values) {
    EXPECT_TRUE(schema::devices(v).is(v)) << repr(v);
    EXPECT_TRUE(schema::processors(v).is(v)) << repr(v);
    EXPECT_TRUE(schema::subsections(v).is(v)) << repr(v);
  }
}

// A package of the catalog with a function, a class and a constant, and one that fails to load.
class LoadToObjects : public ::testing::Test {
 protected:
  // Registering does not run a module's function; that happens on import. So dfx.broken can be
  // registered here and still fail only in the test that asks for it.
  void SetUp() override {
    register_module({"dfx", true, nullptr});
    // The function captures the fixture, so the module must not outlive it. TearDown forgets the
    // whole dfx package while the fixture still exists.
    register_module({"dfx.steps", false, [this](Module& m) {
                       m.set("connect", connect);
                       m.set("Step", Value(Class::make("Step", {}, "dfx.steps")->self()));
                       m.set("RETRIES", 3);
                     }});
    register_module({"dfx.broken", false, [](Module&) { throw RuntimeError("broken on load"); }});
    register_module({"dfx.missing_import", false, [](Module&) { import_module("dfx.nowhere"); }});
  }
  void TearDown() override { forget_modules("dfx"); }

  // Kept as a member so that a test can check that a translated name gives this very function.
  Value connect = Function::make("connect", {}, [](Args&) { return Value(); });
};

// Puts the outcome on one line as "message <- cause", so that a single comparison covers both
// errors.
std::string translated(const Value& names) {
  try {
    schema::load_to_objects(names);
  } catch (const Exception& e) {
    // The class is compared exactly. The handler also catches subclasses such as TypeError, and
    // those must not pass for the general error.
    if (e.cls() != Exception::class_object()) return "not the general error: " + e.kind_and_text();
    return e.text() + " <- " + (e.cause ? e.cause->kind_and_text() : "no cause");
  }
  return "no error";
}

TEST_F(LoadToObjects, GivesTheCallablesInOrder) {
  // The class is named before the function, the reverse of the order in which the module sets
  // them, so the result has to follow the list.
  Value objects = schema::load_to_objects(list({"dfx.steps.Step", "dfx.steps.connect"}));
  ASSERT_EQ(len(objects), 2u);
  EXPECT_EQ(repr(getitem(objects, 0)), "<class 'dfx.steps.Step'>");
  EXPECT_TRUE(getitem(objects, 1).is(connect));
  // A single name may be given without a list, and the result is a list all the same.
  EXPECT_EQ(repr(schema::load_to_objects("dfx.steps.connect")), "[" + repr(connect) + "]");
  EXPECT_EQ(repr(schema::load_to_objects(list({}))), "[]");
}

TEST_F(LoadToObjects, NamesThatDenoteNoCallable) {
  struct Case {
    Value names;
    const char* expected;
  };
  // The message gives the dotted name at fault and the cause tells which step failed: importing
  // the module, reading the attribute, or finding something callable there. In a list the fault is
  // pinned on the bad name: for connect and nothing, the text speaks of 'dfx.steps.nothing' alone.
  const Case cases[] = {
      {"dfx.nowhere.connect",
       "Cannot translate 'dfx.nowhere.connect' into a callable object/class <- ModuleNotFoundError: No "
       "module "
       "named 'dfx.nowhere'"},
      {"dfx.steps.disconnect",
       "Cannot translate 'dfx.steps.disconnect' into a callable object/class <- AttributeError: module "
       "'dfx.steps' has no attribute 'disconnect'"},
      {"dfx.steps.RETRIES",
       "Cannot translate 'dfx.steps.RETRIES' into a callable object/class <- TypeError: 'int' object is not "
       "callable"},
      // A module loaded only through the catalog: names of modules not registered are never found.
      {"os.path.join",
       "Cannot translate 'os.path.join' into a callable object/class <- ModuleNotFoundError: No module named "
       "'os'"},
      {"dfx.missing_import.f",
       "Cannot translate 'dfx.missing_import.f' into a callable object/class <- ModuleNotFoundError: No "
       "module "
       "named 'dfx.nowhere'"},
      {list({"dfx.steps.connect", "dfx.steps.nothing"}),
       "Cannot translate 'dfx.steps.nothing' into a callable object/class <- AttributeError: module "
       "'dfx.steps' has no attribute 'nothing'"},
      {list({Value(5)}),
       "Cannot translate '5' into a callable object/class <- TypeError: a dotted name is a text, not 'int'"},
  };
  for (const Case& c : cases) EXPECT_EQ(translated(c.names), c.expected) << repr(c.names);
}

TEST_F(LoadToObjects, OtherFailuresPassUnchanged) {
  // These three keep their own type and text instead of the general error: a name without a module
  // part, a module whose own code raises, and a value that is neither a text nor a list.
  EXPECT_EQ(error_text([] { schema::load_to_objects("nodots"); }), "ValueError: Empty module name");
  EXPECT_EQ(error_text([] { schema::load_to_objects("dfx.broken.f"); }), "RuntimeError: broken on load");
  EXPECT_EQ(error_text([] { schema::load_to_objects(7); }), "TypeError: 'int' object is not iterable");
}

TEST(DatafileLayouts, TheModuleFromTheRuntime) {
  zavik::register_modules();
  Value m = import_module("zavik.harness.datafile.schema");
  const char* layouts[] = {"mappingdatafile_schema", "triggerdatafile_schema", "verificationdatafile_schema",
                           "configdatafile_schema",  "ptsdatafile_schema",     "subsectiondatafile_schema"};
  for (const char* name : layouts) EXPECT_TRUE(getattr(m, name).as<Dict>()) << name;
  // The C++ side and the runtime share one dict, so they cannot drift apart.
  EXPECT_TRUE(getattr(m, "ptsdatafile_schema").is(schema::structures().ptsdatafile_schema));
  // The layouts' Use markers hold the module's own operations.
  EXPECT_NE(repr(getattr(m, "triggerdatafile_schema")).find("Use(" + repr(getattr(m, "str_to_list")) + ")"),
            std::string::npos);
  Value items = list({"a"});
  // Passed by keyword, which makes the parameter's name, value, part of what is checked.
  EXPECT_TRUE(call(getattr(m, "str_to_list"), {}, {{"value", items}}).is(items));
  // The layouts are the engine's structures: the runtime's Schema reads them, calling the
  // module's own operations.
  Value engine = import_module("tolvar.utils.schemaengine");
  Value checker = call(getattr(engine, "Schema"), {getattr(m, "ptsdatafile_schema")});
  // The single text a.yaml comes out as a list of one, which shows that str_to_list ran during
  // validation.
  EXPECT_EQ(repr(call_method(checker, "validate", {yaml::safe_load("{extends: a.yaml, ospf: {}}")})),
            "{'extends': ['a.yaml'], 'ospf': {}}");
  // A top-level exclude list is the file's own key, not a feature entry.
  EXPECT_EQ(repr(call_method(checker, "validate",
                             {yaml::safe_load("{exclude: [uptime], ospf: {exclude: [age]}}")})),
            "{'exclude': ['uptime'], 'ospf': {'exclude': ['age']}}");
  // 26 is the length of the expected prefix, up to and including the blank after the name; the
  // rest of the repr is not compared.
  EXPECT_EQ(repr(getattr(m, "load_to_objects")).substr(0, 26), "<function load_to_objects ");
}

}  // namespace
