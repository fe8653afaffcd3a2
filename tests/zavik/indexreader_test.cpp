/*
 * Checks the readers that return a package's JSON index as compact text, and the conversion of
 * YAML datafiles to JSON. Some tests point a package at a temporary directory through PackageAt
 * and write index files there; others read the installed indexes and compare them with the
 * registered parsers, the features, the datafiles and the source lines they link to. A missing
 * index has to give an empty mapping and a warning, while an unknown type or broken JSON raises.
 */
#include "zavik/indexreader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "zavik/json/fixture_library.hpp"
#include "zavik/libs/ops/modules.hpp"
#include "zavik/libs/parser/registry.hpp"
#include "zavik/modules.hpp"

namespace zavik::indexreader {
namespace {

using dyn::Value;
using json::testing::FixtureLibrary;
using json::testing::read_text;

// The package `name` registered with its directory in `dir` while the guard lives; the catalog's
// own packages come back afterwards.
class PackageAt {
 public:
  // Forgetting the name first lets it be registered anew with `dir` as its one path entry. The
  // directory is created but holds no index, so a test that writes none gets the missing-index
  // case.
  PackageAt(const std::string& name, const std::string& dir) : name_(name) {
    dyn::forget_modules(name);
    std::filesystem::create_directories(dir);
    dyn::register_module({name, true, nullptr, {dir}});
  }
  // The temporary entry is dropped before the catalog is registered again, so the name no longer
  // leads to the test's directory.
  ~PackageAt() {
    dyn::forget_modules(name_);
    zavik::register_modules();
  }
  // A copy would restore the catalog a second time, possibly while another guard still relies on
  // its own entry.
  PackageAt(const PackageAt&) = delete;
  PackageAt& operator=(const PackageAt&) = delete;

 private:
  std::string name_;
};

class IndexReader : public ::testing::Test {
 protected:
  void SetUp() override { zavik::register_modules(); }
  // As a fixture member it outlives the guards made in a test body, so their directories exist
  // until the catalog is restored.
  FixtureLibrary tmp_;
};

TEST_F(IndexReader, AnIndexComesBackInTheCompactFormInTheFilesOrder) {
  PackageAt ops("zavik.libs.ops", tmp_.dir() + "/ops");
  // The key d comes twice: the last value, 3, wins but the key keeps its first place, before c.
  // 2.50 becomes 2.5, and the two UTF-8 bytes of the accented letter become an ASCII escape.
  FixtureLibrary::write(
      tmp_.dir() + "/ops/ops.json",
      "{\n  \"b\": [1, 2.50],\n  \"a\": \"caf\xc3\xa9\",\n  \"d\": 1, \"c\": null, \"d\": 3\n}\n");
  Value text = get_ops_json();
  ASSERT_TRUE(text.is_str());
  EXPECT_EQ(text.as_str(), R"({"b": [1, 2.5], "a": "caf\u00e9", "d": 3, "c": null})");

  // A file in the form the index builder writes comes back character for character.
  const std::string built = R"({"a": {"x": "\u00e9", "y": 1}, "tokens": []})";
  // Writing over the same file also shows that the reader goes back to the disk instead of keeping
  // the first text.
  FixtureLibrary::write(tmp_.dir() + "/ops/ops.json", built);
  EXPECT_EQ(get_ops_json().as_str(), built);

  // A file with only blanks is present, so it is a decoding error and not the empty mapping of a
  // missing index.
  FixtureLibrary::write(tmp_.dir() + "/ops/ops.json", " \n ");
  EXPECT_THROW(get_ops_json(), dyn::json::JSONDecodeError);
}

TEST_F(IndexReader, TriggersAndVerificationsAreTwoFilesOfOneDirectory) {
  PackageAt package("zavik.json", tmp_.dir() + "/json");
  FixtureLibrary::write(tmp_.dir() + "/json/triggers.json", R"({"t": 1})");
  FixtureLibrary::write(tmp_.dir() + "/json/verifications.json", R"({"v": 2})");
  EXPECT_EQ(get_triggers_json().as_str(), R"({"t": 1})");
  EXPECT_EQ(get_verifications_json().as_str(), R"({"v": 2})");
  // read_index takes the bare type name and gives the same text as the named reader.
  EXPECT_EQ(dyn::str(read_index("triggers")), R"({"t": 1})");
}

TEST_F(IndexReader, AMissingIndexIsAWarningAndAnEmptyMapping) {
  PackageAt ops("zavik.libs.ops", tmp_.dir() + "/ops");
  PackageAt apis("zavik.libs.sdk.apis", tmp_.dir() + "/apis");
  // The path exists, so a plain existence test would let it through; a directory under the index's
  // name has to count as missing.
  std::filesystem::create_directories(tmp_.dir() + "/apis/apis.json");  // a directory in its place
  dyn::logging::CaptureLogs logs("zavik.indexreader", dyn::logging::WARNING);
  // A braced list is evaluated from left to right, so the ops warning is logged before the apis
  // one, as the expected messages require.
  for (Value result : {get_ops_json(), get_apis_json()}) {
    ASSERT_NE(result.as<dyn::Dict>(), nullptr) << dyn::repr(result);
    EXPECT_EQ(dyn::len(result), 0u);
  }
  EXPECT_EQ(
      logs.messages(),
      (std::vector<std::string>{
          "ops.json does not exist, make sure you are running with latest version of zavik.libs.ops",
          "apis.json does not exist, make sure you are running with latest version of zavik.libs.sdk.apis"}));
}

TEST_F(IndexReader, OnlyFiveTypesAreKnown) {
  dyn::logging::CaptureLogs logs("zavik.indexreader", dyn::logging::DEBUG);
  // Names are matched exactly: "Parsers" fails by its capital letter, and "clean" fails although
  // the index builder has a kind of that name.
  for (const char* type : {"Parsers", "clean", "models", ""}) {
    try {
      read_index(type);
      // ADD_FAILURE does not leave the test, so the remaining types are still tried.
      ADD_FAILURE() << type;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind(), "Exception");
      EXPECT_EQ(e.text(), std::string(type) + " is not a valid type.");
    }
  }
  // The capture starts at DEBUG, so this shows that an unknown type only raises, whereas a missing
  // file is logged.
  EXPECT_TRUE(logs.messages().empty());
}

TEST_F(IndexReader, TheInstalledParserIndexIsTheBuildersFile) {
  Value text = get_parsers_json();
  ASSERT_TRUE(text.is_str()) << "the build installs parsers.json";
  // The first item of the package's `__path__` is the directory in which the installed index lies.
  std::string dir = dyn::str(
      dyn::getitem(dyn::getattr(Value(dyn::import_module("zavik.libs.parser")), "__path__"), Value(0)));
  // The builder already writes the compact form, so the reader's text equals the file character
  // for character.
  EXPECT_EQ(text.as_str(), read_text(dir + "/parsers.json"));
  Value uname =
      dyn::getitem(dyn::getitem(dyn::json::loads(text.as_str()), Value("uname -a")), Value("linux"));
  EXPECT_EQ(dyn::str(dyn::getitem(uname, Value("class"))), "UnameA");
  EXPECT_EQ(dyn::str(dyn::getitem(uname, Value("package"))), "zavik.libs.parser");
  EXPECT_TRUE(
      dyn::str(dyn::getitem(uname, Value("url")))
          .starts_with("https://github.com/zavik/zavik/blob/main/src/zavik/libs/parser/linux/uname.cpp#L"));

  // The ops index nests feature, then os token, then the entry's fields.
  Value ops = dyn::json::loads(get_ops_json().as_str());
  EXPECT_EQ(dyn::str(dyn::getitem(dyn::getitem(dyn::getitem(ops, Value("ospf")), Value("frr")),
                                  Value("class_name"))),
            "Ospf");
}

// The line of the source file that an index entry's link ("...src/zavik/x.cpp#L{n}") names.
std::string linked_line(const std::string& url) {
  // `file` is where the repository path begins and `at` where the line mark begins; the text
  // between them is the path to open.
  auto file = url.find("src/zavik/"), at = url.rfind("#L");
  // The fault is returned as text, so the caller's search fails and prints the link.
  if (file == std::string::npos || at == std::string::npos) return "no line in " + url;
  // The repository root is two levels above the test data, so the link's path can be appended to
  // it.
  std::ifstream source(std::string(ZAVIK_TEST_DATA) + "/../../" + url.substr(file, at - file));
  std::string text;
  // Each successful read overwrites `text` and lowers n: for #L3 three reads leave the third line.
  // stoi throws when no number follows the mark.
  for (int n = std::stoi(url.substr(at + 2)); n > 0 && std::getline(source, text);) --n;
  return text;
}

Value entry_at(const Value& index, const std::string& key, const std::string& token) {
  return dyn::getitem(dyn::getitem(index, Value(key)), Value(token));
}

// Each parser and each feature links to the line on which its definition begins: the line that
// holds the definition's first member (a parser's token, a feature's name).
TEST_F(IndexReader, EachEntryLinksToTheFirstLineOfItsDefinition) {
  Value parsers = dyn::json::loads(get_parsers_json().as_str());
  for (const auto& p : libs::parser::registered_parsers()) {
    std::string url = dyn::str(dyn::getitem(entry_at(parsers, p.command.text, p.token), Value("url")));
    // The token is searched with its quotes, so a longer word that merely contains it does not
    // count.
    EXPECT_NE(linked_line(url).find('"' + p.token + '"'), std::string::npos)
        << url << ": " << linked_line(url);
  }
  Value features = dyn::json::loads(get_ops_json().as_str());
  for (const auto* def : libs::ops::all_features()) {
    std::string url = dyn::str(dyn::getitem(entry_at(features, def->feature, def->token), Value("url")));
    // A feature is looked up by name and token, but its link must lead to the line with the quoted
    // feature name, not the token.
    EXPECT_NE(linked_line(url).find('"' + def->feature.text + '"'), std::string::npos)
        << url << ": " << linked_line(url);
  }
}

// The service library's datafiles of one os and kind ("trigger", "verification").
Value library_datafile(const std::string& os, const std::string& kind) {
  // This reads the datafile from the source tree, so the installed index is compared with what the
  // sources say.
  return dyn::yaml::safe_load_file(std::string(ZAVIK_TEST_DATA) + "/../../src/zavik/libs/sdk/datafiles/" +
                                   os + "/" + kind + "_datafile.yaml");
}

Value at(const Value& mapping, const char* key) {
  return dyn::getitem(mapping, Value(key));
}

// Every trigger and verification that a datafile of the service library names is in its index,
// under the datafile's os, with the groups the datafile gives it.
TEST_F(IndexReader, TheInstalledTriggerAndVerificationIndexesListTheLibrarysDatafiles) {
  // Both indexes are read once here and parsed once per kind below.
  const std::pair<const char*, Value> kinds[] = {{"trigger", get_triggers_json()},
                                                 {"verification", get_verifications_json()}};
  for (const auto& [kind, text] : kinds) {
    ASSERT_TRUE(text.is_str()) << kind;
    Value index = dyn::json::loads(text.as_str());
    for (const char* os : {"frr", "linux"}) {
      EXPECT_TRUE(dyn::contains(at(index, "tokens"), Value(os))) << kind << " " << os;
      Value datafile = library_datafile(os, kind);
      // Iterating a mapping gives its keys, the test case names. The check runs from the datafile
      // to the index only, so further names in the index do not fail it.
      for (const Value& name : dyn::iterate(datafile)) {
        SCOPED_TRACE(std::string(kind) + " " + os + " " + dyn::str(name));
        EXPECT_TRUE(dyn::contains(at(index, "testcases"), name));
        Value entry = dyn::getitem(dyn::getitem(index, name), Value(os));
        EXPECT_EQ(at(entry, "groups"), at(dyn::getitem(datafile, name), "groups"));
      }
    }
  }

  // A trigger implemented per os links to the source that defines it; one implemented once has
  // its generic entry.
  Value triggers = dyn::json::loads(get_triggers_json().as_str());
  const std::string source = "src/zavik/libs/sdk/triggers/triggers.cpp";
  EXPECT_EQ(dyn::str(at(at(at(triggers, "TriggerShutNoShutInterface"), "linux"), "url")),
            "https://github.com/zavik/zavik/blob/main/" + source);
  // An entry implemented once stands under "top" where others have an os.
  Value sleep = at(at(triggers, "TriggerSleep"), "top");
  EXPECT_EQ(dyn::str(at(sleep, "source_old")), source);
  EXPECT_EQ(dyn::str(at(sleep, "doc")), "Waits, then lets the verifications check the devices again");
  Value verifications = dyn::json::loads(get_verifications_json().as_str());
  EXPECT_EQ(dyn::str(at(at(at(verifications, "VerifyOspf"), "frr"), "url")),
            "https://github.com/zavik/zavik/blob/main/src/zavik/libs/ops/frr/frr.cpp");
}

// The service library has no device API functions: its empty device API package holds no index,
// so reading it is a warning and an empty mapping.
TEST_F(IndexReader, TheDeviceApiIndexIsMissingFromItsEmptyPackage) {
  dyn::logging::CaptureLogs logs("zavik.indexreader", dyn::logging::WARNING);
  // No PackageAt here: this reads the real package from the catalog.
  Value apis = get_apis_json();
  ASSERT_NE(apis.as<dyn::Dict>(), nullptr) << dyn::repr(apis);
  EXPECT_EQ(dyn::len(apis), 0u);
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"apis.json does not exist, make sure you are running with "
                                     "latest version of zavik.libs.sdk.apis"});
}

TEST_F(IndexReader, TheModuleOffersTheReaders) {
  Value module(dyn::import_module("zavik.indexreader"));
  // Calls through the module also check the arguments: a surplus one is a TypeError, and None for
  // yaml_to_json acts like no paths at all.
  EXPECT_TRUE(dyn::call(dyn::getattr(module, "get_parsers_json"), {}).is_str());
  EXPECT_THROW(dyn::call(dyn::getattr(module, "get_parsers_json"), {Value(1)}), dyn::TypeError);
  EXPECT_THROW(dyn::call(dyn::getattr(module, "_indexreader"), {Value("clean")}), dyn::Exception);
  EXPECT_EQ(dyn::call(dyn::getattr(module, "yaml_to_json"), {Value()}).as_str(), "{}");
}

// --- YAML datafiles to JSON --------------------------------------------------------------------

TEST_F(IndexReader, YamlToJsonWrapsEachTopLevelValueUnderCom) {
  EXPECT_EQ(yaml_to_json(std::nullopt), "{}");
  EXPECT_EQ(yaml_to_json(""), "{}");
  std::string a = tmp_.dir() + "/a.yaml", b = tmp_.dir() + "/b.yaml";
  // The values follow YAML 1.1 typing: yes and on are true, 010 is octal 8, 0x1F is 31 and 1_000
  // is 1000. 1.5e+3 is a float, but 1.5e3 without the sign stays text, as does the quoted '010'.
  // The number key 1 becomes the string "1", and a key without a value becomes null under com.
  FixtureLibrary::write(a,
                        "second: {x: [1, yes], y: {z: ~}}\n"
                        "first:\n"
                        "1: on\n"
                        "typed: [010, 0x1F, 1_000, 1.5e+3, 1.5e3, .inf, '010', caf\xc3\xa9]\n");
  FixtureLibrary::write(b, "only: text\n");
  const std::string a_json =
      R"({"second": {"com": {"x": [1, true], "y": {"z": null}}}, "first": {"com": null}, "1": {"com": true}, )"
      R"("typed": {"com": [8, 31, 1000, 1500.0, "1.5e3", Infinity, "010", "caf\u00e9"]}})";
  EXPECT_EQ(yaml_to_json(a), "{\"" + a + "\": " + a_json + "}");
  // The result has one member per path, in the order of the argument and not sorted.
  EXPECT_EQ(yaml_to_json(b + ":" + a),
            "{\"" + b + R"(": {"only": {"com": "text"}}, ")" + a + "\": " + a_json + "}");
  // A path given twice appears once, at its first place.
  EXPECT_EQ(yaml_to_json(a + ":" + b + ":" + a),
            "{\"" + a + "\": " + a_json + ", \"" + b + R"(": {"only": {"com": "text"}}})");
}

TEST_F(IndexReader, YamlToJsonFailures) {
  std::string a = tmp_.dir() + "/a.yaml";
  FixtureLibrary::write(a, "k: v\n");
  EXPECT_THROW(yaml_to_json(a + ":"), dyn::FileNotFoundError) << "a trailing ':' gives an empty path";
  EXPECT_THROW(yaml_to_json(a + ": " + a), dyn::FileNotFoundError) << "blanks stay part of the path";
  // Each text replaces the content of one file. A list or an empty document has no top-level keys
  // to wrap, so both are type errors.
  struct Case {
    const char* text;
    const char* kind;
  } cases[] = {
      {"- a list\n", "TypeError"},
      {"", "TypeError"},
      {"when: 2024-01-02\n", "TypeError"},  // a date has no JSON form
      {"k: [unclosed\n", "YAMLError"},
  };
  for (const auto& c : cases) {
    FixtureLibrary::write(a, c.text);
    try {
      yaml_to_json(a);
      ADD_FAILURE() << c.text;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
    }
  }
}

}  // namespace
}  // namespace zavik::indexreader
