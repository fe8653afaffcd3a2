// The trigger and verification index: generic entries, operating-system variants and the extra
// datafiles per token, on a testcase library made in a temporary directory. The expected index is
// a golden file (tests/data/indexforge, see make_golden.py) in which @SITE@ stands for the
// directory that holds the library.
#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/json/fixture_library.hpp"
#include "zavik/json/indexforge.hpp"
#include "zavik/modules.hpp"

namespace zavik::json {
namespace {

using dyn::Value;
using testing::FixtureLibrary;
using testing::Member;
using testing::read_text;
using testing::replaced;
using testing::VirtualEnv;
namespace se = zavik::extractor::util;

// The tests spell this root out again inside the YAML text and the golden file, so changing it
// here means changing it there too.
constexpr const char* kRoot = "ixf.sdk.triggers";

// The testcase classes of one module: each name given, a class of that module.
dyn::Class* testcase_class(const std::string& module, const std::string& name, std::string doc = {}) {
  // The module name must be the full dotted one, as m() gives it, and must match the name under
  // which module() later registers the class; module() itself takes the part below the root.
  return FixtureLibrary::plain_class(module, name, std::move(doc));
}

// Holds one temporary library for each test. A test registers packages and classes in lib_, writes
// YAML files beside them, then runs a MakeTriggersVerifications on index.yaml and compares
// output() with what it expects. The environment venv_ points at the library's own directory, so
// lib_ has to be declared before venv_: members are built in declaration order and venv_ reads
// lib_.dir().
class TestcaseIndex : public ::testing::Test {
 protected:
  // The library lies below a directory whose name holds ".git": its variants are found all the same.
  TestcaseIndex() : lib_("site.github"), venv_(lib_.dir().c_str()) {}

  void SetUp() override {
    zavik::register_modules();
    // Parent packages come before their children, here and in build_library, so that whatever is
    // added later has a package to sit in.
    lib_.package("ixf.sdk");
    lib_.package(kRoot);
  }

  // A module of the library (dotted name below the root) holding the classes given, defined in
  // the source file of the same path below the site.
  void module(const std::string& below, std::vector<dyn::Class*> classes) {
    std::string dotted = std::string(kRoot) + "." + below;
    std::vector<Member> members;
    int line = 3;
    for (auto* c : classes) members.push_back(FixtureLibrary::held(c->name(), c, line += 4));
    lib_.module(dotted, members, source_of(dotted));
  }
  std::string source_of(const std::string& dotted) { return lib_.path_of(dotted) + ".cpp"; }
  std::string m(const std::string& below) { return std::string(kRoot) + "." + below; }
  void package(const std::string& below) { lib_.package(m(below)); }

  void build_library() {
    // alpha: a generic class, a vrenn variant with a platform qelvi below it, and directories that
    // are passed over.
    package("alpha");
    // The generic class sits in a module named like its directory, alpha.alpha. Each variant
    // repeats the module and class name one directory further down, as in alpha.vrenn.alpha, and
    // the directory in between gives the token.
    module("alpha.alpha", {testcase_class(m("alpha.alpha"), "TriggerAlpha", "Alpha doc.")});
    package("alpha.vrenn");
    dyn::Class* vrenn = testcase_class(m("alpha.vrenn.alpha"), "TriggerAlpha", "Own doc.");
    // The description differs from the doc text given above, so the index shows which of the two
    // it has used.
    vrenn->set_member("__description__", Value("Vrenn alpha."));
    // The schema member exists but holds an empty Value. With the plain dict of qelvi and the
    // schema engine's dict of beta, the library covers three forms of schema.
    vrenn->set_member("schema", Value());
    module("alpha.vrenn.alpha", {vrenn});
    package("alpha.vrenn.qelvi");
    dyn::Class* qelvi = testcase_class(m("alpha.vrenn.qelvi.alpha"), "TriggerAlpha", "Qelvi alpha.");
    qelvi->set_member("schema", dyn::dict({{Value("a"), Value("x")}}));
    module("alpha.vrenn.qelvi.alpha", {qelvi});
    // These are bare files with no module registered for them, so the search has to pass over
    // their directories and not try to load what is inside.
    for (const char* passed : {"/alpha/__pycache__/alpha", "/alpha/vrenn/.git/alpha"})
      FixtureLibrary::write(lib_.path_of(kRoot) + passed, "");

    // beta: its generic module lies in a contributed source file; variants merun and merun/edge,
    // and a deeper directory whose module lacks the class.
    package("beta");
    dyn::Class* beta = testcase_class(m("beta.beta"), "TriggerBeta");
    beta->set_member("schema", se::schema_dict({{"n", se::type_int()}}));
    // This calls lib_.module directly because the helper would derive the source path from the
    // dotted name, while this class must report a file outside the beta directory.
    lib_.module(m("beta.beta"), {FixtureLibrary::held("TriggerBeta", beta, 5)},
                lib_.site() + "/ixf/sdk/contrib/beta.cpp");
    package("beta.merun");
    module("beta.merun.beta", {testcase_class(m("beta.merun.beta"), "TriggerBeta", "Merun beta.")});
    package("beta.merun.edge");
    module("beta.merun.edge.beta", {testcase_class(m("beta.merun.edge.beta"), "TriggerBeta")});
    package("beta.merun.edge.deeper");
    // The module is found by its path but holds Other in place of TriggerBeta, so the directory's
    // existence alone does not make a variant.
    module("beta.merun.edge.deeper.beta", {testcase_class(m("beta.merun.edge.deeper.beta"), "Other")});

    // gamma: variants only.
    package("gamma");
    package("gamma.vrenn");
    // No gamma.gamma module is registered, although TriggerOnlyVariants in kTestcases names a
    // class in it.
    module("gamma.vrenn.gamma", {testcase_class(m("gamma.vrenn.gamma"), "TriggerGamma")});
  }

  // Files land in the directory that VIRTUAL_ENV names, which is why the index datafile can refer
  // to them as $env(VIRTUAL_ENV)/name. Writing a name again replaces the earlier text, and the
  // tests rely on this in their loops.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = lib_.dir() + "/" + name;
    FixtureLibrary::write(path, text);
    return path;
  }

  // The index datafile of one library root, its extra datafiles given by token.
  std::string index_datafile(
      const std::vector<std::pair<std::string, std::string>>& extras,
      const std::string& url = "{style: bitbucket, link: 'https://bb.example/', branch: '?at=dev'}") {
    std::string text = "root_directories:\n  lib:\n    yaml: $env(VIRTUAL_ENV)/testcases.yaml\n";
    // Without extras the key is left out altogether. With {"vrenn", "extra.yaml"} the loop adds
    // the line "vrenn: $env(VIRTUAL_ENV)/extra.yaml", indented by six spaces to sit under
    // extra_yamls.
    if (!extras.empty()) {
      text += "    extra_yamls:\n";
      for (const auto& [token, file] : extras)
        text += "      " + token + ": $env(VIRTUAL_ENV)/" + file + "\n";
    }
    text += "    root: " + std::string(kRoot) + "\n    mod_name: ixf\n    url: " + url + "\n";
    // The second root has no yaml entry. It adds nothing to the index, yet is still announced in
    // the log.
    text += "  noyaml:\n    root: " + std::string(kRoot) + "\n";
    return write("index.yaml", text);
  }

  FixtureLibrary lib_;
  VirtualEnv venv_;
};

// Each entry takes a different way through the index: a full class name, a name split into pkg and
// class, a class taken from cmd while source names a template, no source, a source without a
// class, a generic class that is absent but has a variant, and a class absent from an existing
// module.
constexpr const char* kTestcases = R"(TriggerAlpha:
  source: {class: ixf.sdk.triggers.alpha.alpha.TriggerAlpha}
  groups: [ignored]
TriggerBeta:
  source: {pkg: ixf.sdk.triggers, class: beta.beta.TriggerBeta}
TemplateBeta:
  source: {class: zavik.harness.base.Template}
  cmd: {pkg: ixf.sdk.triggers, class: beta.beta.TriggerBeta}
TriggerNoSource:
  groups: [x]
TriggerNoClass:
  source: {pkg: ixf.sdk}
TriggerOnlyVariants:
  source: {class: ixf.sdk.triggers.gamma.gamma.TriggerGamma}
TriggerExtraOnly:
  source: {class: ixf.sdk.triggers.alpha.alpha.Missing}
)";

TEST_F(TestcaseIndex, TriggerIndexWithVariantsAndExtraDatafiles) {
  build_library();
  write("testcases.yaml", kTestcases);
  // The entries marked never belong to testcases that have no source or do not occur in
  // testcases.yaml, so an extra datafile cannot bring them into the index.
  write("extra_vrenn.yaml",
        "TriggerAlpha:\n  groups: [vrenn_group]\n  extra_key: 1\nTriggerNoSource:\n  groups: [never]\n"
        "TriggerExtraOnly:\n  groups: [x]\nOnlyHere:\n  groups: [never]\n");
  // No merun variant of alpha exists, so this entry supplies its own doc and source path. The
  // trigger index accepts that, while the verification index refuses such an entry in the next
  // test. The path is built at run time because the library's directory is temporary.
  write("extra_merun.yaml", "TriggerAlpha:\n  doc: Merun alpha.\n  source_old: " + lib_.site() +
                                "/ixf/sdk/triggers/alpha/merun_alpha.cpp\nTriggerBeta:\n  groups: [b]\n");
  dyn::logging::CaptureLogs logs("zavik.json.indexforge", dyn::logging::INFO);
  MakeTriggersVerifications maker(
      index_datafile({{"vrenn", "extra_vrenn.yaml"}, {"merun", "extra_merun.yaml"}}), "triggers");
  // The output is a complete, empty index even before make() has run.
  EXPECT_EQ(index_text(maker.output()), R"({"testcases": [], "tokens": []})");
  maker.make();
  std::string golden = read_text(std::string(ZAVIK_TEST_DATA) + "/indexforge/triggers.json");
  // The index contains absolute paths, so the site directory is replaced before the comparison;
  // otherwise the text would differ from one run to the next.
  EXPECT_EQ(replaced(index_text(maker.output()), lib_.site(), "@SITE@"), golden);
  // The whole list is compared, so it also proves silence: TriggerNoClass and TriggerExtraOnly
  // leave no message, unlike TriggerNoSource.
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{"Learning 'lib'", "'TriggerNoSource' is missing 'source'",
                                      "Learning 'noyaml'"}));
}

TEST_F(TestcaseIndex, VerificationIndexRefusesExtraEntriesWithoutAClassOrAVariant) {
  build_library();
  write("testcases.yaml", kTestcases);
  // In the first case the module alpha.alpha exists but has no class Missing. In the second the
  // class exists but alpha has no merun directory.
  struct Case {
    const char* token;
    const char* extra;
    const char* message;
  } cases[] = {
      {"vrenn", "TriggerExtraOnly: {groups: [x]}\n",
       "\n  The class used for 'TriggerExtraOnly' does not exist.\n  Most likely scenario is it was renamed "
       "without "
       "updating the verification_datafiles."},
      {"merun", "TriggerAlpha: {groups: [x]}\n",
       "\n  The merun verification_datafile cannot have 'TriggerAlpha'.\n  Details: The parser used by "
       "'TriggerAlpha' "
       "does not exist for merun\n"},
  };
  for (const auto& c : cases) {
    write("extra.yaml", c.extra);
    MakeTriggersVerifications maker(index_datafile({{c.token, "extra.yaml"}}), "verifications");
    try {
      maker.make();
      // Reached when make() does not throw; the token tells which case failed.
      ADD_FAILURE() << c.token;
    } catch (const dyn::Exception& e) {
      // The kind is compared exactly, so a more specific exception with the same text would fail
      // here.
      EXPECT_EQ(e.kind(), "Exception");
      EXPECT_EQ(e.text(), c.message);
    }
  }
  // An extra entry for a variant that exists merges as in the trigger index.
  write("extra.yaml", "TriggerAlpha: {groups: [g]}\n");
  MakeTriggersVerifications maker(index_datafile({{"vrenn", "extra.yaml"}}), "verifications");
  maker.make();
  // An entry is read by testcase name, then by token; the generic class is found under the token
  // "top".
  Value vrenn = dyn::getitem(dyn::getitem(maker.output(), Value("TriggerAlpha")), Value("vrenn"));
  EXPECT_EQ(dyn::repr(dyn::getitem(vrenn, Value("groups"))), "['g']");
}

TEST_F(TestcaseIndex, ParserRootLinksVariantsBelowTheParserDirectory) {
  lib_.package("ixf.parser");
  dyn::Class* generic = testcase_class("ixf.parser.show_demo", "ShowDemo");
  // The helpers of the fixture put kRoot in front of every name, so this separate root is
  // registered through lib_ directly.
  lib_.module("ixf.parser.show_demo", {FixtureLibrary::held("ShowDemo", generic, 4)},
              lib_.site() + "/ixf/parser/show_demo.cpp");
  lib_.package("ixf.parser.vrenn");
  dyn::Class* variant = testcase_class("ixf.parser.vrenn.show_demo", "ShowDemo");
  lib_.module("ixf.parser.vrenn.show_demo", {FixtureLibrary::held("ShowDemo", variant, 4)},
              lib_.site() + "/ixf/parser/vrenn/show_demo.cpp");
  // The class to index comes from cmd, while source names the template. The last check shows that
  // the entry still carries source as it was written.
  write("testcases.yaml",
        "Demo:\n  source: {class: zavik.harness.base.Template}\n"
        "  cmd: {pkg: ixf.parser, class: show_demo.ShowDemo}\n");
  write("index.yaml",
        "root_directories:\n  lib:\n    yaml: $env(VIRTUAL_ENV)/testcases.yaml\n    root: ixf.parser\n"
        "    mod_name: parser\n    url: {style: github, link: 'https://git.example/{branch}/', branch: "
        "main}\n");
  MakeTriggersVerifications maker(lib_.dir() + "/index.yaml", "verifications");
  maker.make();
  Value demo = dyn::getitem(maker.output(), Value("Demo"));
  // The branch fills its place in the link, then the path follows. For the generic class it begins
  // with the parser directory, giving parser/show_demo.cpp; for the variant it begins below that
  // directory, giving vrenn/show_demo.cpp.
  EXPECT_EQ(dyn::str(dyn::getitem(dyn::getitem(demo, Value("top")), Value("url"))),
            "https://git.example/main/parser/show_demo.cpp");
  EXPECT_EQ(dyn::str(dyn::getitem(dyn::getitem(demo, Value("vrenn")), Value("url"))),
            "https://git.example/main/vrenn/show_demo.cpp");
  EXPECT_EQ(dyn::repr(dyn::getitem(dyn::getitem(demo, Value("top")), Value("source"))),
            "{'class': 'zavik.harness.base.Template'}");
}

TEST_F(TestcaseIndex, WithoutRootsOrWithoutAGenericDirectory) {
  // The file has no root_directories key, which make() accepts as nothing to do.
  write("index.yaml", "other: 1\n");
  MakeTriggersVerifications empty(lib_.dir() + "/index.yaml", "triggers");
  empty.make();
  EXPECT_EQ(index_text(empty.output()), R"({"testcases": [], "tokens": []})");

  // No directory for the generic module: neither variants nor extra entries, and nothing said.
  write("testcases.yaml", "Lost:\n  source: {class: ixf.sdk.triggers.lost.lost.Lost}\n");
  write("extra.yaml", "Lost: {groups: [x]}\n");
  dyn::logging::CaptureLogs logs("zavik.json.indexforge", dyn::logging::INFO);
  MakeTriggersVerifications maker(index_datafile({{"vrenn", "extra.yaml"}}), "verifications");
  maker.make();
  EXPECT_EQ(index_text(maker.output()), R"({"testcases": [], "tokens": []})");
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Learning 'lib'", "Learning 'noyaml'"}));
}

TEST_F(TestcaseIndex, Faults) {
  build_library();
  struct Case {
    const char* testcases;
    const char* error;
  } cases[] = {
      {"Bare:\n  source: {class: TriggerAlpha}\n",
       "ValueError: not enough values to unpack (expected 2, got 1)"},
      {"tokens:\n  source: {class: a.b.C}\n",
       "ValueError: cannot index the testcase 'tokens': the index keeps that key for its own list"},
  };
  for (const auto& c : cases) {
    write("testcases.yaml", c.testcases);
    MakeTriggersVerifications maker(index_datafile({}), "triggers");
    try {
      maker.make();
      ADD_FAILURE() << c.error;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind_and_text(), c.error);
    }
  }
  // The testcase itself is valid from here on, so the errors below come from the datafile that was
  // never written and from the url that has no branch.
  write("testcases.yaml", "A:\n  source: {class: ixf.sdk.triggers.alpha.alpha.TriggerAlpha}\n");
  MakeTriggersVerifications missing(index_datafile({{"vrenn", "missing.yaml"}}), "triggers");
  EXPECT_THROW(missing.make(), dyn::FileNotFoundError);
  MakeTriggersVerifications no_url(index_datafile({}, "{style: bitbucket, link: x}"), "triggers");
  EXPECT_THROW(no_url.make(), dyn::KeyError);
}

// The lists are compared position by position, not as sets, and the result holds what the second
// list has at each differing position.
TEST(FindDiff, PositionsWhereTheSecondListDiffers) {
  using L = std::vector<std::string>;
  auto diff = [](const L& a, const L& b) {
    return dyn::repr(Value(dyn::List::make(MakeTriggersVerifications::find_diff(a, b))));
  };
  EXPECT_EQ(diff({"a", "b"}, {"a", "b", "c", "d"}), "['c', 'd']");
  EXPECT_EQ(diff({"a", "x"}, {"a", "y"}), "['y']");
  // The second list ends after position 0, so positions 1 and 2 differ and each yields None, which
  // is why the result is made of Values and not of strings.
  EXPECT_EQ(diff({"a", "b", "c"}, {"a"}), "[None, None]");
  EXPECT_EQ(diff({"a", "b"}, {"a", "b"}), "[]");
}

}  // namespace
}  // namespace zavik::json
