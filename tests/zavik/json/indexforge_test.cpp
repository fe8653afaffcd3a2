// The index makers of the libraries (parsers, device APIs, clean stages, feature models, model
// documents), their frame, the worker and the build commands, on libraries made in a temporary
// directory. The expected indexes are golden files (tests/data/indexforge, see make_golden.py).
#include "zavik/json/indexforge.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/json/fixture_library.hpp"
#include "zavik/modules.hpp"

namespace zavik::json {
namespace {

using dyn::Value;
using testing::FixtureLibrary;
using testing::Member;
using testing::read_text;
using testing::Token;
using testing::VirtualEnv;
namespace se = zavik::extractor::util;

// A golden file that can't be opened reads as an empty text, so it shows up as a difference in the
// comparison and not as an open error.
std::string golden(const std::string& name) {
  return read_text(std::string(ZAVIK_TEST_DATA) + "/indexforge/" + name);
}

// A printf format for one YAML line: only `%s` is filled in here, while `{branch}` stays in the
// link as a placeholder.
constexpr const char* kGithub =
    "    url: {style: github, link: 'https://git.example/{branch}/', branch: %s}\n";

// An index datafile with one root record per (name, root package, url line).
std::string roots_datafile(FixtureLibrary& lib, const std::vector<std::array<std::string, 3>>& roots) {
  // `url` is a whole line with its own indentation and line end, or empty for a record without
  // that key.
  std::string text = "root_directories:\n";
  for (const auto& [name, root, url] : roots) text += "  " + name + ":\n    root: " + root + "\n" + url;
  std::string path = lib.dir() + "/datafile.yaml";
  // Each call overwrites the same file, so a path returned earlier then leads to the new content.
  // A test that needs several datafiles has to read each one before the next call.
  FixtureLibrary::write(path, text);
  return path;
}

std::string github(const std::string& branch) {
  // snprintf cuts the line at 199 characters instead of overrunning the buffer, so branch names
  // here have to stay short.
  char line[200];
  std::snprintf(line, sizeof line, kGithub, branch.c_str());
  return line;
}

class Makers : public ::testing::Test {
 protected:
  void SetUp() override { zavik::register_modules(); }
  // The makers refuse to be built without this variable. The value also matches the start of the
  // source paths that the libraries below record.
  VirtualEnv venv_{"/venv"};
  FixtureLibrary lib_;
};

// --- Parsers -----------------------------------------------------------------------------------

void build_parser_library(FixtureLibrary& lib) {
  // Fills the tree with one example per rule of the parser walk; the golden file holds what has to
  // come out. Changing a name, line or doc here can change parsers.json.
  const std::string top = "ixf.lib.show_top";
  dyn::Class* show_top = FixtureLibrary::parser(
      top, "ShowTop", Value("show top"),
      se::schema_dict({{"a", se::schema_dict({{"b", Value("x")}})}, {"c", Value("y")}}), "Top parser.");
  lib.module(top, {FixtureLibrary::held("ShowTop", show_top, 10)}, "/venv/pypi/zavikparser/lib/show_top.cpp");
  // Never loaded: ignored names, files with a suffix, directories that are skipped.
  for (const char* stray : {"ixf.lib.utils", "ixf.lib.base", "ixf.lib.tests.show_t",
                            "ixf.lib.template.show_t", "ixf.lib.__pycache__.show_t"})
    lib.stray_file(stray);
  // These names are joined to the directory path as plain text, since path_of would split them at
  // their dots.
  for (const char* name : {"/notes.txt", "/.git/show_t", "/.hidden"})
    FixtureLibrary::write(lib.path_of("ixf.lib") + name, "");

  // ShowCommon has a command but no schema and no doc, which covers the entry with the fewest
  // fields.
  lib.package("ixf.lib.vrenn");
  lib.module("ixf.lib.vrenn.common",
             {FixtureLibrary::held("ShowCommon",
                                   FixtureLibrary::parser("ixf.lib.vrenn.common", "ShowCommon",
                                                          dyn::list({Value("show common")})),
                                   3)},
             "/venv/pypi/zavikparser/lib/vrenn/common.cpp");

  lib.package("ixf.lib.vrenn.qelvi");
  // One module for the choice of classes within a file, with parsers beside classes that lack one
  // of a parser's traits.
  const std::string x = "ixf.lib.vrenn.qelvi.show_x";
  dyn::Class* show_a = FixtureLibrary::parser(x, "ShowA", dyn::list({Value("show a")}),
                                              se::schema_dict({{"up", se::type_bool()}}), "A.");
  // ShowB sets no command or schema itself; only its base ShowA has them. Its doc has an indented
  // second line.
  dyn::Class* show_b = FixtureLibrary::plain_class(x, "ShowB", "B.\n  Indented.", {show_a});
  // "show x" is listed twice, and one command has placeholders and a pipe. The schema adds an
  // optional key, a list of mappings and a key that matches anything.
  dyn::Class* show_x = FixtureLibrary::parser(
      x, "ShowX", dyn::list({Value("show x"), Value("show x {vrf} | include {word}"), Value("show x")}),
      se::schema_dict({{"name", se::type_str()},
                       {se::Optional("list"), dyn::list({se::schema_dict({{"k", Value("v")}})})},
                       {se::Any(), se::schema_dict({})}}));
  // This class has a command but does not derive from Extractor, so the command alone would be a
  // misleading sign of a parser.
  dyn::Class* not_parser = FixtureLibrary::plain_class(x, "NotParser");
  not_parser->set_member("cli_command", Value("show not"));
  lib.module(x,
             {FixtureLibrary::held("ShowA", show_a, 5), FixtureLibrary::held("ShowB", show_b, 9),
              FixtureLibrary::held("ShowX", show_x, 13),
              FixtureLibrary::held("_Hidden", FixtureLibrary::parser(x, "_Hidden", Value("show hidden")), 20),
              FixtureLibrary::held("NotParser", not_parser, 22),
              FixtureLibrary::held("SchemaOnly", FixtureLibrary::parser(x, "SchemaOnly", Value()), 24),
              FixtureLibrary::held("ZImported", show_top, 0)},
             "/venv/pypi/zavikparser/lib/vrenn/qelvi/show_x.cpp");

  // The capital T sets this package apart from the skipped `tests`, and the source path lies
  // outside the virtual environment.
  lib.package("ixf.lib.vrenn.qelvi.Tests");
  lib.module(
      "ixf.lib.vrenn.qelvi.Tests.show_case",
      {FixtureLibrary::held(
          "ShowCase",
          FixtureLibrary::parser("ixf.lib.vrenn.qelvi.Tests.show_case", "ShowCase", Value("show case")), 2)},
      "/elsewhere/show_case.cpp");

  // The second root repeats the command "show top" of the first one, so both roots contribute to
  // the same command.
  lib.package("ixf.more");
  lib.package("ixf.more.merun");
  lib.module("ixf.more.merun.show_m",
             {FixtureLibrary::held(
                 "ShowM", FixtureLibrary::parser("ixf.more.merun.show_m", "ShowM", Value("show top")), 7)},
             "/venv/pypi/zavikparser/more/merun/show_m.cpp");
}

TEST_F(Makers, ParserIndexOfTwoRoots) {
  build_parser_library(lib_);
  std::string datafile = roots_datafile(
      lib_,
      {{"first", "ixf.lib", github("dev")},
       {"second", "ixf.more", "    url: {style: bitbucket, link: 'https://bb.example/{x}/', branch: b}\n"}});
  // The capture has to exist before make(), which logs one line per root in datafile order.
  dyn::logging::CaptureLogs logs("zavik.json.indexforge", dyn::logging::INFO);
  MakeParsers maker(datafile);
  maker.make();
  EXPECT_EQ(index_text(maker.output()), golden("parsers.json"));
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Learning 'first'", "Learning 'second'"}));
  // After make() these accessors still describe the root walked last, not the first one or the
  // whole datafile.
  EXPECT_EQ(maker.package(), "ixf.more");
  EXPECT_EQ(dyn::str(dyn::getitem(maker.root(), Value("root"))), "ixf.more");
  EXPECT_EQ(maker.module_loc(), lib_.path_of("ixf.more"));
}

TEST(MakeParsersText, SchemaTextAndCommandIdentifier) {
  // No schema stays None, whereas an empty schema is still a text with both braces.
  EXPECT_TRUE(MakeParsers::format_schema(Value()).is_none());
  EXPECT_EQ(MakeParsers::format_schema(se::schema_dict({})).as_str(), "{\n}");
  // A plain nested dict is accepted as well. The inner closing brace is indented and followed by a
  // comma; the outermost has neither.
  EXPECT_EQ(MakeParsers::format_schema(
                dyn::dict({{Value("a"), dyn::dict({{Value("b"), Value("x")}})}, {Value("c"), Value("y")}}))
                .as_str(),
            "{\n'a': {\n  'b': 'x',\n  },\n'c': 'y',\n}");
  // Braces are dropped, and each blank or pipe becomes an underscore: " | " is three characters,
  // hence the three underscores before "include".
  EXPECT_EQ(MakeParsers::command_uid("show interfaces {interface} | include {word}"),
            "show_interfaces_interface___include_word");
}

// --- Device APIs and clean stages --------------------------------------------------------------

void build_api_library(FixtureLibrary& lib) {
  // The first root has no token packages, so its functions are common to all devices; the second
  // keeps its functions below the tokens vrenn and qelvi.
  const std::string utils = "ixf.api.utils";
  lib.package("ixf.api");
  // Only get_a is a public function defined here. The others are a private function, a class, a
  // number and a function that belongs to another module.
  lib.module(utils,
             {{"get_a", FixtureLibrary::function(utils, "get_a", "Common A.\n    Indented."), 4},
              {"_private", FixtureLibrary::function(utils, "_private"), 5},
              FixtureLibrary::held("Helper", FixtureLibrary::plain_class(utils, "Helper"), 6),
              {"LIMIT", Value(5), 0},
              {"imported", FixtureLibrary::function("ixf.api2.vrenn.get", "get_b"), 0}},
             "/venv/pypi/zaviklibs/api/utils.cpp");
  // No module is registered for these files, so loading one would raise ModuleNotFoundError. A
  // make() that succeeds therefore shows that they were passed over.
  for (const char* stray : {"ixf.api.common", "ixf.api.base", "ixf.api.template.x", "ixf.api.tests.x"})
    lib.stray_file(stray);

  lib.package("ixf.api2");
  lib.package("ixf.api2.vrenn", Token::Yes);
  const std::string get = "ixf.api2.vrenn.get";
  lib.module(get,
             {{"get_a", FixtureLibrary::function(get, "get_a"), 2},
              {"get_b", FixtureLibrary::function(get, "get_b", "B."), 6}},
             "/venv/pypi/zaviklibs/api2/vrenn/get.cpp");
  lib.package("ixf.api2.vrenn.qelvi", Token::Yes);
  // `platform` carries no token mark, so it is an ordinary directory below the tokens vrenn and
  // qelvi.
  lib.package("ixf.api2.vrenn.qelvi.platform");
  // get_b also exists directly under vrenn, so one function name occurs at two depths of the token
  // path.
  const std::string platform = "ixf.api2.vrenn.qelvi.platform.get";
  lib.module(platform, {{"get_b", FixtureLibrary::function(platform, "get_b", "Platform B."), 8}},
             "/venv/pypi/zaviklibs/api2/vrenn/qelvi/platform/get.cpp");
}

TEST_F(Makers, DeviceApiIndexFilesCommonAndTokenFunctions) {
  build_api_library(lib_);
  // The bitbucket record has no branch and make() still has to succeed, while a github record
  // without one raises a KeyError (see RootAndLinkFaults).
  MakeApis maker(roots_datafile(
      lib_, {{"common", "ixf.api", github("main")},
             {"tokens", "ixf.api2", "    url: {style: bitbucket, link: 'https://bb.example/'}\n"}}));
  maker.make();
  EXPECT_EQ(index_text(maker.output()), golden("apis.json"));
}

void build_clean_library(FixtureLibrary& lib) {
  // Each module gets a public function, a private one and a class on three consecutive lines, so
  // that the walk has something to leave out everywhere.
  auto stage_module = [&](const std::string& module, const std::string& function, std::string doc, int line) {
    lib.module(module,
               {{function, FixtureLibrary::function(module, function, std::move(doc)), line},
                {"_helper", FixtureLibrary::function(module, "_helper"), line + 1},
                FixtureLibrary::held("StageCls", FixtureLibrary::plain_class(module, "StageCls"), line + 2)},
               "/venv/pypi/zaviklibs/" + module + ".cpp");
  };
  lib.package("ixf.clean");
  lib.package("ixf.clean.stages");
  stage_module("ixf.clean.stages.stages", "stage_one", "One.", 3);
  // A second `stages` package below an unmarked directory, to show how deep the search goes.
  lib.package("ixf.clean.x");
  lib.package("ixf.clean.x.stages");
  stage_module("ixf.clean.x.stages.stages", "stage_x", "", 3);
  // Differs from `stages` only in its capital letter.
  lib.package("ixf.clean.Stages");
  stage_module("ixf.clean.Stages.stages", "stage_upper", "", 3);

  lib.package("ixf.clean2");
  // This module is called stages but lies directly in the root, with no `stages` package around
  // it.
  stage_module("ixf.clean2.stages", "stage_alone", "", 3);
  // Here `stages` lies below a token, and its stage_one repeats the name of the one in ixf.clean,
  // so a name comes both with and without a token.
  lib.package("ixf.clean2.vrenn", Token::Yes);
  lib.package("ixf.clean2.vrenn.stages");
  stage_module("ixf.clean2.vrenn.stages.stages", "stage_one", "", 5);
}

TEST_F(Makers, CleanStageIndexTakesOnlyTheStageModules) {
  build_clean_library(lib_);
  MakeClean maker(
      roots_datafile(lib_, {{"c1", "ixf.clean", github("main")}, {"c2", "ixf.clean2", github("main")}}));
  // Both roots go into one output, so the second walk has to add to what the first one stored
  // under stage_one.
  maker.make();
  EXPECT_EQ(index_text(maker.output()), golden("clean.json"));
}

// --- Feature models ----------------------------------------------------------------------------

void build_ops_library(FixtureLibrary& lib) {
  lib.package("ixf.ops");
  lib.package("ixf.ops.bgp");
  // Two tokens inside each other, so the path from feature to class has more than one level.
  lib.package("ixf.ops.bgp.ta", Token::Yes);
  lib.package("ixf.ops.bgp.ta.tb", Token::Yes);
  const std::string bgp = "ixf.ops.bgp.ta.tb.bgp";
  lib.module(bgp,
             {FixtureLibrary::held("Bgp", FixtureLibrary::plain_class(bgp, "Bgp", "Bgp."), 3),
              FixtureLibrary::held("BgpExtra", FixtureLibrary::plain_class(bgp, "BgpExtra"), 9),
              FixtureLibrary::held("Base", FixtureLibrary::plain_class("ixf.ops.base_mod", "Base"), 0)},
             "/venv/pypi/zaviklibs/ops/bgp/ta/tb/bgp.cpp");
  // At the empty token path: makes the feature's node, and is never looked up.
  lib.module("ixf.ops.bgp.bgp",
             {FixtureLibrary::held("Bgp", FixtureLibrary::plain_class("ixf.ops.bgp.bgp", "Bgp"), 0)});
  // A module whose one class is private, which leaves the feature without a public class.
  lib.module(
      "ixf.ops.lonely",
      {FixtureLibrary::held("_Private", FixtureLibrary::plain_class("ixf.ops.lonely", "_Private"), 1)});
  // No registered module stands behind these files either, so visiting one would end the walk with
  // an error.
  for (const char* stray : {"ixf.ops.utils.x", "ixf.ops.common", "ixf.ops.bgp.ta.utils.bgp"})
    lib.stray_file(stray);

  lib.package("ixf.ops2");
  lib.package("ixf.ops2.x");
  lib.package("ixf.ops2.x.tc", Token::Yes);
  // Neither class is named after the module. Beta sorts before alpha, because capitals come before
  // small letters in byte order.
  const std::string feat = "ixf.ops2.x.tc.feat";
  lib.module(feat,
             {FixtureLibrary::held("Beta", FixtureLibrary::plain_class(feat, "Beta", "Beta."), 4),
              FixtureLibrary::held("alpha", FixtureLibrary::plain_class(feat, "alpha", "Alpha."), 8)},
             "/venv/pypi/zaviklibs/ops2/x/tc/feat.cpp");
  const std::string alias = "ixf.ops2.x.tc.alias";
  dyn::Class* zed = FixtureLibrary::plain_class(alias, "Zed", "Zed.");
  lib.module(alias, {FixtureLibrary::held("Alias", zed, 0), FixtureLibrary::held("Zed", zed, 2)},
             "/venv/pypi/zaviklibs/ops2/x/tc/alias.cpp");
  // This module lies above the token tc and has no source line, so a lookup of its definition
  // would fail.
  lib.module("ixf.ops2.x.feat2",
             {FixtureLibrary::held("Feat2", FixtureLibrary::plain_class("ixf.ops2.x.feat2", "Feat2"), 0)});
}

TEST_F(Makers, FeatureModelIndexWritesEveryLevelOfThePath) {
  build_ops_library(lib_);
  MakeOps maker(
      roots_datafile(lib_, {{"o1", "ixf.ops", github("main")}, {"o2", "ixf.ops2", github("main")}}));
  maker.make();
  EXPECT_EQ(index_text(maker.output()), golden("ops.json"));
}

// --- Model documents ---------------------------------------------------------------------------

TEST_F(Makers, ModelDocumentIndex) {
  std::string path = lib_.dir() + "/models.yaml";
  FixtureLibrary::write(
      path,
      "repo_path_conf: A/{branch}\nrepo_path_ops: 'B{{x}}/{branch}'\nbranch: dev\nstyle: github\n"
      "extra: ignored\n");
  // This maker has no list of roots to walk; it logs one fixed name for the whole run.
  dyn::logging::CaptureLogs logs("zavik.json.indexforge", dyn::logging::INFO);
  MakeModels maker(path);
  // Construction reads the datafile but stores nothing; the index is filled by make().
  EXPECT_EQ(index_text(maker.output()), "{}");
  maker.make();
  EXPECT_EQ(index_text(maker.output()), golden("models.json"));
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Learning 'Models'"});
}

// A link is the path, /conf/ or /ops/, and the model's name. The bitbucket style appends the
// branch directly, so -X gives A/conf/acl-X, and it leaves braces in the path alone. The github
// style shows the branch only where the path has {branch}: A/{branch} with dev gives
// A/dev/conf/acl, while B gives B/ops/acl.
TEST_F(Makers, ModelDocumentLinksPerStyle) {
  struct Case {
    const char* datafile;
    const char* conf;
    const char* ops;
  } cases[] = {
      {"repo_path_conf: A\nrepo_path_ops: B\nbranch: -X\nstyle: bitbucket\n", "A/conf/acl-X", "B/ops/acl-X"},
      {"repo_path_conf: A/{branch}\nrepo_path_ops: B\nbranch: dev\nstyle: github\n", "A/dev/conf/acl",
       "B/ops/acl"},
      // Values are not read again as templates; a branch typed by YAML is written as its text.
      {"repo_path_conf: '{x}'\nrepo_path_ops: B\nbranch: 20.10\nstyle: bitbucket\n", "{x}/conf/acl20.1",
       "B/ops/acl20.1"},
  };
  // One file serves all cases; each maker is built after the write that it has to see. The
  // unquoted branch 20.10 is a number to YAML and comes back as 20.1, hence acl20.1.
  std::string path = lib_.dir() + "/models.yaml";
  for (const auto& c : cases) {
    FixtureLibrary::write(path, c.datafile);
    MakeModels maker(path);
    maker.make();
    Value acl = dyn::getitem(maker.output(), Value("acl"));
    EXPECT_EQ(dyn::str(dyn::getitem(acl, Value("conf"))), c.conf) << c.datafile;
    EXPECT_EQ(dyn::str(dyn::getitem(acl, Value("ops"))), c.ops) << c.datafile;
    EXPECT_EQ(dyn::str(dyn::getitem(acl, Value("file"))), "_models/acl.pdf");
    // The number of models does not depend on the datafile, which sets only the links.
    EXPECT_EQ(dyn::len(maker.output()), 32u);
  }
}

TEST_F(Makers, ModelDocumentFaults) {
  std::string path = lib_.dir() + "/models.yaml";
  // The missing branch is found in the constructor, before make() could be called.
  FixtureLibrary::write(path, "repo_path_conf: A\nrepo_path_ops: B\nstyle: github\n");
  try {
    MakeModels maker(path);
    FAIL();
  } catch (const dyn::KeyError& e) {
    EXPECT_EQ(e.text(), "'branch'");
  }
  // Both datafiles have all their keys, so construction succeeds and make() raises: the style is
  // compared with its case, and {other} is not a known placeholder.
  for (const char* text : {"repo_path_conf: A\nrepo_path_ops: B\nbranch: x\nstyle: GitHub\n",
                           "repo_path_conf: 'A/{other}'\nrepo_path_ops: B\nbranch: x\nstyle: github\n"}) {
    FixtureLibrary::write(path, text);
    MakeModels maker(path);
    EXPECT_THROW(maker.make(), dyn::Exception) << text;
    EXPECT_EQ(index_text(maker.output()), "{}") << "nothing stored before the failure";
  }
}

// --- The frame ---------------------------------------------------------------------------------

TEST_F(Makers, ConstructionChecksTheEnvironmentAndTheDatafile) {
  std::string path = lib_.dir() + "/datafile.yaml";
  // An empty mapping is a valid datafile for these makers, so the failures in the next block come
  // from the environment alone.
  FixtureLibrary::write(path, "{}\n");
  {
    // The inner guard hides the fixture's value and puts /venv back at the end of the block.
    VirtualEnv none(nullptr);
    try {
      MakeApis maker(path);
      FAIL();
    } catch (const dyn::AssertionError& e) {
      EXPECT_EQ(e.text(), "");
    }
    // The check holds for the makers with another datafile layout too, not just for those that
    // walk roots.
    EXPECT_THROW(MakeModels{path}, dyn::AssertionError);
    EXPECT_THROW(MakeTriggersVerifications(path, "triggers"), dyn::AssertionError);
  }
  {
    // Only the presence of the variable is tested, so an empty value passes.
    VirtualEnv empty("");
    EXPECT_NO_THROW(MakeOps{path});
  }
  EXPECT_THROW(MakeParsers(lib_.dir() + "/missing.yaml"), dyn::FileNotFoundError);
  // A list parses without error but is no mapping, so it has its own error kind, apart from text
  // that is not YAML.
  FixtureLibrary::write(path, "- a list\n");
  EXPECT_THROW(MakeParsers{path}, dyn::ValueError);
  FixtureLibrary::write(path, "key: [unclosed\n");
  EXPECT_THROW(MakeParsers{path}, dyn::Exception);
}

// A datafile that lists no library: an empty index, and a warning saying so.
TEST_F(Makers, WithoutRootsTheIndexIsEmptyWithAWarning) {
  std::string path = lib_.dir() + "/datafile.yaml";
  FixtureLibrary::write(path, "other: 1\n");
  dyn::logging::CaptureLogs logs("zavik.json.indexforge", dyn::logging::WARNING);
  MakeParsers parsers(path);
  parsers.make();
  // The basic keys are there even when nothing was walked, so a reader of the index can rely on
  // them. The test case indexes also have "testcases".
  EXPECT_EQ(index_text(parsers.output()), R"({"tokens": []})");
  MakeClean clean(path);
  clean.make();
  EXPECT_EQ(index_text(clean.output()), R"({"tokens": []})");
  MakeTriggersVerifications verifications(path, "verifications");
  verifications.make();
  EXPECT_EQ(index_text(verifications.output()), R"({"testcases": [], "tokens": []})");
  const std::string warning =
      "The index datafile '" + path + "' lists no root_directories: the index is empty";
  // Each of the three makers gives the warning once, with its datafile's path.
  EXPECT_EQ(logs.messages(), std::vector<std::string>(3, warning));
}

TEST_F(Makers, ExpandPutsTheVirtualEnvironmentInEveryMarker) {
  // Every marker in the text is replaced, not just the first, which lets a list of paths be
  // expanded in one go. The name of the marker is case-sensitive.
  EXPECT_EQ(expand("$env(VIRTUAL_ENV)/a:$env(VIRTUAL_ENV)/b"), "/venv/a:/venv/b");
  EXPECT_EQ(expand("plain"), "plain");
  EXPECT_EQ(expand("$ENV(VIRTUAL_ENV)/a"), "$ENV(VIRTUAL_ENV)/a");
}

// What ends a walk: each case leaves the index unwritten (the maker raises).
TEST_F(Makers, FailuresEndTheWalk) {
  lib_.package("ixf.lib.vrenn", Token::Yes);
  std::string datafile = roots_datafile(lib_, {{"r", "ixf.lib", github("main")}});
  const std::string mod = "ixf.lib.vrenn.get";
  // `build` puts the fault into the library and `check` runs the maker on it. Both capture the
  // fixture by reference and run only in the loop below.
  struct Case {
    const char* what;
    std::function<void()> build;
    std::function<void()> check;
  };
  // A new maker for each attempt, so that no case starts with the partly filled index of the one
  // before.
  auto make = [&] { MakeApis(datafile).make(); };
  std::vector<Case> cases = {
      {"a module file that no module stands for", [&] { lib_.stray_file(mod); },
       [&] { EXPECT_THROW(make(), dyn::ModuleNotFoundError); }},
      {"a module whose loading fails",
       [&] { lib_.module(mod, {}, "", [](dyn::Module&) { throw dyn::ValueError("broken module"); }); },
       [&] { EXPECT_THROW(make(), dyn::ValueError); }},
      {"a function whose source line is unknown",
       [&] {
         lib_.module(mod, {{"get_x", FixtureLibrary::function(mod, "get_x"), 0}});
       },
       [&] { EXPECT_THROW(make(), dyn::OSError); }},
      {"a public function named like the token list",
       [&] {
         // "tokens" is the key under which the index keeps its token list, so a function of that
         // name would collide with it.
         lib_.module(mod, {{"tokens", FixtureLibrary::function(mod, "tokens"), 3}});
       },
       [&] { EXPECT_THROW(make(), dyn::ValueError); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one module name. Without this the module or file of the case before would
    // still be there and could hide the fault being tested.
    dyn::forget_modules(mod);
    std::filesystem::remove(lib_.path_of(mod));
    c.build();
    c.check();
  }
}

TEST_F(Makers, RootAndLinkFaults) {
  lib_.package("ixf.lib.vrenn", Token::Yes);
  const std::string mod = "ixf.lib.vrenn.get";
  // The module itself is sound, so each failure below comes from the datafile's record.
  lib_.module(mod, {{"get_x", FixtureLibrary::function(mod, "get_x"), 3}}, "/src/get.cpp");
  struct Case {
    const char* root;
    const char* url;
    const char* error;
  } cases[] = {
      {"ixf.nothing", "", "ModuleNotFoundError: No module named 'ixf.nothing'"},
      {"ixf.lib.vrenn.get", "", "AttributeError: module 'ixf.lib.vrenn.get' has no attribute '__path__'"},
      {"ixf.lib", "    url: {style: GitHub, link: x, branch: y}\n",
       "ValueError: the link style 'GitHub' is neither 'bitbucket' nor 'github'"},
      {"ixf.lib", "    url: {style: github, link: x}\n", "KeyError: 'branch'"},
      {"ixf.lib", "", "KeyError: 'url'"},
  };
  for (const auto& c : cases) {
    // The maker is built outside the try block: construction does not look into the records, and
    // the faults appear in make(). The first two cases end at the root, before their missing url
    // counts.
    MakeApis maker(roots_datafile(lib_, {{"r", c.root, c.url}}));
    try {
      maker.make();
      ADD_FAILURE() << c.error;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind_and_text(), c.error);
    }
  }
}

// --- Worker, jobs and build commands -----------------------------------------------------------

// A maker whose index is given, or whose make() runs `fail`.
class FixedMaker : public IndexMaker {
 public:
  // The given index goes to the base class as its starting output. make() leaves it alone, so a
  // test decides exactly what the worker has to write.
  FixedMaker(const std::string& datafile, Value index, std::function<void()> fail = nullptr)
      : IndexMaker(datafile, std::move(index)), fail_(std::move(fail)) {}
  void make() override {
    if (fail_) fail_();
  }

 private:
  std::function<void()> fail_;
};

TEST_F(Makers, WorkerWritesOneSortedAsciiLineAndReplacesTheFileWhole) {
  std::string datafile = lib_.dir() + "/datafile.yaml";
  FixtureLibrary::write(datafile, "{}\n");
  // The keys are out of order at both levels and one value is not ASCII, so sorting and escaping
  // both show in the expected line.
  Value index =
      dyn::dict({{Value("tokens"), dyn::list({})},
                 {Value("b"), dyn::dict({{Value("y"), Value(1)}, {Value("x"), Value("\xc3\xa9")}})}});
  // Neither `deep` nor `er` exists yet; the worker has to create the directories on the way.
  std::string output = lib_.dir() + "/deep/er/index.json";
  worker({std::make_shared<FixedMaker>(datafile, index), output});
  EXPECT_EQ(read_text(output), R"({"b": {"x": "\u00e9", "y": 1}, "tokens": []})");
  // The second result is shorter than the first. Any rest of the old text after "{}" would show
  // that the file was overwritten in place and not replaced.
  worker({std::make_shared<FixedMaker>(datafile, dyn::dict({})), output});
  EXPECT_EQ(read_text(output), "{}");

  FixtureLibrary::write(output, "previous");
  EXPECT_THROW(
      worker({std::make_shared<FixedMaker>(datafile, index, [] { throw dyn::ValueError("no"); }), output}),
      dyn::ValueError);
  EXPECT_EQ(read_text(output), "previous");
  // States the starting condition, without which the same check at the end would prove nothing.
  EXPECT_FALSE(std::filesystem::exists(lib_.dir() + "/other"));
  EXPECT_THROW(worker({std::make_shared<FixedMaker>(datafile, index, [] { throw dyn::ValueError("no"); }),
                       lib_.dir() + "/other/index.json"}),
               dyn::ValueError);
  EXPECT_FALSE(std::filesystem::exists(lib_.dir() + "/other")) << "no directory before make() succeeds";
}

// The job table of a test: each kind's datafile and output in the fixture's directory.
Datafiles table_in(const std::string& dir, std::initializer_list<std::string_view> kinds) {
  // The table keeps the order of `kinds`, which lets the tests below address its rows by position.
  Datafiles table;
  for (auto kind : kinds)
    table.push_back(
        {std::string(kind),
         {{dir + "/" + std::string(kind) + ".yaml", dir + "/out/" + std::string(kind) + ".json"}}});
  return table;
}

TEST_F(Makers, EachCommandCollectsItsKindsInItsOwnOrder) {
  std::string dir = lib_.dir();
  // `models` can't have an empty mapping, because its constructor already asks for keys such as
  // branch.
  for (auto kind : kinds_of_make_all())
    FixtureLibrary::write(
        dir + "/" + std::string(kind) + ".yaml",
        kind == "models" ? "repo_path_conf: A\nrepo_path_ops: B\nbranch: x\nstyle: github\n" : "{}\n");
  // The table's order does not count: clean is last here, and fourth in make_all.
  Datafiles table = table_in(dir, {"parsers", "apis", "ops", "models", "triggers", "verifications", "clean"});
  // The table is captured by reference, so later calls see the changes made to it. collect_jobs
  // builds the makers without running them, and the output's file name tells which job is which.
  auto outputs = [&](std::span<const std::string_view> kinds) {
    std::vector<std::string> names;
    for (const auto& job : collect_jobs(kinds, table))
      names.push_back(std::filesystem::path(job.output).stem().string());
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(outputs(kinds_of_make_zavikparser()), Names({"parsers"}));
  EXPECT_EQ(outputs(kinds_of_make_zaviklibs()), Names({"apis", "ops", "clean"}));
  EXPECT_EQ(outputs(kinds_of_make_zavik()), Names({"models", "triggers", "verifications"}));
  EXPECT_EQ(outputs(kinds_of_make_all()),
            Names({"parsers", "apis", "ops", "clean", "models", "triggers", "verifications"}));
  auto jobs = collect_jobs(kinds_of_make_zavik(), table);
  // One class serves both kinds, so only type() tells the jobs apart. The order models, triggers,
  // verifications gives the positions 1 and 2; a cast to a wrong class would throw.
  EXPECT_EQ(dynamic_cast<MakeTriggersVerifications&>(*jobs[1].maker).type(), "triggers");
  EXPECT_EQ(dynamic_cast<MakeTriggersVerifications&>(*jobs[2].maker).type(), "verifications");

  // Two entries of one kind are two adjacent jobs; a kind without entries gives none.
  table[1].entries.push_back({dir + "/apis.yaml", dir + "/out/apis2.json"});
  // Row 2 is ops, so make_zaviklibs is left with the two apis jobs and clean.
  table[2].entries.clear();
  EXPECT_EQ(outputs(kinds_of_make_zaviklibs()), Names({"apis", "apis2", "clean"}));

  // A kind missing from the table ends the command before any worker starts.
  table.erase(table.begin() + 4);
  try {
    make_zavik(table);
    FAIL();
  } catch (const dyn::KeyError& e) {
    EXPECT_EQ(e.text(), "'triggers'");
  }
  // The removed row 4 was triggers, while models comes first in this command and is still in the
  // table. Its file would exist if jobs were started while the kinds were being looked up.
  EXPECT_FALSE(std::filesystem::exists(dir + "/out/models.json"));
}

TEST_F(Makers, AConstructorThatFailsEndsTheCommandBeforeAnyWorker) {
  std::string dir = lib_.dir();
  Datafiles table = table_in(dir, {"parsers", "apis", "ops", "clean", "models", "triggers", "verifications"});
  for (auto kind : kinds_of_make_all())
    FixtureLibrary::write(dir + "/" + std::string(kind) + ".yaml", "{}\n");
  FixtureLibrary::write(dir + "/models.yaml",
                        "repo_path_conf: A\nrepo_path_ops: B\nbranch: x\nstyle: github\n");
  // The last maker's datafile holds no mapping.
  FixtureLibrary::write(dir + "/verifications.yaml", "- x\n");
  // verifications comes last in make_all, so the six makers before it were built without error,
  // and still none of them may have written anything.
  EXPECT_THROW(make_all(table), dyn::ValueError);
  EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
  // With the variable unset even the command with a single kind fails in its constructor.
  VirtualEnv none(nullptr);
  EXPECT_THROW(make_zavikparser(table), dyn::AssertionError);
}

// A workspace beside the checkouts that the module's job table names, with the libraries of the
// fixture behind its datafiles; the working directory is its `zavik` checkout while it lives.
class Workspace {
 public:
  // The old working directory is saved before the change. The job table's paths are used as they
  // stand, so relative ones resolve from the `zavik` directory made here. The working directory
  // belongs to the whole process, so two workspaces must not overlap.
  explicit Workspace(FixtureLibrary& lib)
      : root_(lib.dir() + "/ws"), saved_(std::filesystem::current_path()) {
    std::filesystem::create_directories(root_ + "/zavik");
    std::filesystem::current_path(root_ + "/zavik");
  }
  // Leaves the directory before the fixture removes the tree; the fixture's library is destroyed
  // after the test body's locals.
  ~Workspace() { std::filesystem::current_path(saved_); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  void datafile(std::string_view kind, const std::string& text) {
    FixtureLibrary::write(entry(kind).datafile, text);
  }
  std::string output(std::string_view kind) const { return read_text(entry(kind).output); }

 private:
  // Looks at the first entry of a kind only, and throws for an unknown kind so that a misspelt
  // name can't pass unnoticed.
  static const DatafileEntry& entry(std::string_view kind) {
    for (const auto& k : DATAFILES())
      if (k.kind == kind) return k.entries.front();
    throw std::logic_error("no kind");
  }
  std::string root_;
  std::filesystem::path saved_;
};

TEST_F(Makers, MakeAllWritesTheSevenIndexes) {
  build_parser_library(lib_);
  build_api_library(lib_);
  build_clean_library(lib_);
  build_ops_library(lib_);
  Workspace ws(lib_);
  // Each datafile is read back at once, because the next roots_datafile call writes over the same
  // file.
  ws.datafile("parsers",
              read_text(roots_datafile(
                  lib_, {{"first", "ixf.lib", github("dev")},
                         {"second", "ixf.more",
                          "    url: {style: bitbucket, link: 'https://bb.example/{x}/', branch: b}\n"}})));
  ws.datafile(
      "apis",
      read_text(roots_datafile(
          lib_, {{"common", "ixf.api", github("main")},
                 {"tokens", "ixf.api2", "    url: {style: bitbucket, link: 'https://bb.example/'}\n"}})));
  ws.datafile("clean", read_text(roots_datafile(lib_, {{"c1", "ixf.clean", github("main")},
                                                       {"c2", "ixf.clean2", github("main")}})));
  ws.datafile("ops", read_text(roots_datafile(
                         lib_, {{"o1", "ixf.ops", github("main")}, {"o2", "ixf.ops2", github("main")}})));
  ws.datafile("models",
              "repo_path_conf: A/{branch}\nrepo_path_ops: 'B{{x}}/{branch}'\nbranch: dev\nstyle: github\n");
  // These two kinds have no roots, so their indexes hold just the empty basic lists.
  ws.datafile("triggers", "{}\n");
  ws.datafile("verifications", "{}\n");
  // Without an argument the command uses the module's own job table, which the workspace has just
  // filled.
  make_all();
  // The golden files are the ones used with single makers, so the files written by the command
  // have to equal the text of index_text.
  EXPECT_EQ(ws.output("parsers"), golden("parsers.json"));
  EXPECT_EQ(ws.output("apis"), golden("apis.json"));
  EXPECT_EQ(ws.output("clean"), golden("clean.json"));
  EXPECT_EQ(ws.output("ops"), golden("ops.json"));
  EXPECT_EQ(ws.output("models"), golden("models.json"));
  EXPECT_EQ(ws.output("triggers"), R"({"testcases": [], "tokens": []})");
  EXPECT_EQ(ws.output("verifications"), R"({"testcases": [], "tokens": []})");
}

// A library whose module fails, or whose worker dies, while the index is built: the command
// raises, and the index built before stays as it was.
TEST_F(Makers, AFailedBuildLeavesThePreviousIndex) {
  lib_.package("ixf.lib.vrenn");
  const std::string mod = "ixf.lib.vrenn.show_x";
  lib_.module(mod, {FixtureLibrary::held("ShowX", FixtureLibrary::parser(mod, "ShowX", Value("show x")), 3)});
  Workspace ws(lib_);
  ws.datafile("parsers", read_text(roots_datafile(lib_, {{"r", "ixf.lib", github("main")}})));
  // The first build runs without the broken module and gives the index that later failures must
  // not touch.
  make_zavikparser();
  std::string built = ws.output("parsers");
  // Makes sure that the index has content; otherwise an empty file would pass the comparisons
  // below.
  ASSERT_NE(built.find("\"show x\""), std::string::npos);

  // `load` runs when the module is imported. Two of the cases end the process that imports it, so
  // the import has to take place in a worker process and not in the test itself.
  struct Case {
    const char* what;
    std::function<void(dyn::Module&)> load;
    const char* error;
  } cases[] = {
      {"a module that fails to load", [](dyn::Module&) { throw dyn::ValueError("broken module"); },
       "ValueError: broken module"},
      {"a worker that dies", [](dyn::Module&) { ::kill(::getpid(), SIGKILL); },
       "RuntimeError: worker 0 died with signal 9 (SIGKILL)"},
      {"a worker that ends without a result", [](dyn::Module&) { ::_exit(0); },
       "RuntimeError: worker 0 ended without a result"},
  };
  // The same name is registered again with the next fault. Even exit status 0 counts as a failure
  // when the worker has handed over no result.
  for (const auto& c : cases) {
    lib_.module("ixf.lib.vrenn.broken", {}, "", c.load);
    try {
      make_zavikparser();
      ADD_FAILURE() << c.what;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind_and_text(), c.error) << c.what;
    }
    EXPECT_EQ(ws.output("parsers"), built) << c.what;
  }
}

// --- The module --------------------------------------------------------------------------------

TEST(IndexforgeModule, LoadingConfiguresLoggingOnlyWhenThereIsNone) {
  zavik::register_modules();
  auto& root = dyn::logging::root();
  // Holding a reference keeps the old handler list alive while other lists take its place.
  dyn::Ref<dyn::List> saved = root.handlers();
  int saved_level = root.level();
  // A module already loaded would not run its loading code again, so it is forgotten and
  // registered anew before each import.
  dyn::forget_modules("zavik.json.indexforge");
  zavik::register_modules();
  // With no handler on the root logger, loading has to add one stream handler and set the level to
  // INFO.
  root.setHandlers(dyn::List::make());
  Value module(dyn::import_module("zavik.json.indexforge"));
  // An ASSERT, since the next line reads the first item.
  ASSERT_EQ(root.handlers()->size(), 1u);
  auto* handler = root.handlers()->items[0].as<dyn::logging::StreamHandler>();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(root.level(), dyn::logging::INFO);
  // The module's make_all takes no argument, unlike the C++ function, which can be given a table.
  EXPECT_THROW(dyn::call(dyn::getattr(module, "make_all"), {Value(1)}), dyn::TypeError);
  EXPECT_TRUE(dyn::contains(dyn::getattr(module, "DATAFILES"), Value("clean")));

  // Reuses a handler from before the test if there was one, else makes a new one; either way the
  // list is not empty when the module is loaded again.
  auto kept = dyn::List::make({saved->size() ? saved->items[0] : Value(dyn::logging::StreamHandler::make())});
  root.setHandlers(kept);
  dyn::forget_modules("zavik.json.indexforge");
  zavik::register_modules();
  dyn::import_module("zavik.json.indexforge");
  EXPECT_EQ(root.handlers(), kept) << "a process with a handler keeps its logging";
  // The root logger is shared by the whole process, so its handlers and level are put back for the
  // tests that follow.
  root.setHandlers(saved);
  root.setLevel(saved_level);
}

}  // namespace
}  // namespace zavik::json
