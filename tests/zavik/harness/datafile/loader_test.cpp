/*
 * Loads fixture datafiles from disk and compares the outcome as text: the repr of what was loaded,
 * or the message and the cause of the DatafileError that stopped it. Good files must come out just
 * as the plain YAML reader gives them, while files that extend others are compared with the merged
 * contents. The failure tests share two helpers: failure turns the exception into strings and
 * with_dir fills the fixtures' directory into the expected text. Messages are compared whole, so
 * new wording in the loader has to be repeated here.
 */
#include "zavik/harness/datafile/loader.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "error_text.hpp"
#include "kinds.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using namespace zavik::harness::datafile;

namespace {

// Expected messages contain this path as it stands, so it has to be spelled the way the loader
// reports its files.
const std::string kDir = std::string(ZAVIK_TEST_DATA) + "/harness/datafile";

TEST(DatafileLoader, GoodDatafilesOfEachKindLoadAsWritten) {
  for (const auto& [name, kind] : datafile_test::kKinds) {
    std::string file = kDir + "/good/" + name + ".yaml";
    // The fixture is its own expected value. It therefore cannot hold anything the layout
    // rewrites, such as a single text that is turned into a list.
    EXPECT_EQ(repr(load_datafile(kind, file)), repr(yaml::safe_load_file(file))) << file;
    // A file with no document is an empty datafile.
    EXPECT_EQ(repr(load_datafile(kind, kDir + "/good/empty.yaml")), "{}") << name;
    EXPECT_EQ(repr(load_datafile(kind, kDir + "/good/comment_only.yaml")), "{}") << name;
  }
}

TEST(DatafileLoader, ExtendsMergesFilesAcrossDirectories) {
  Value loaded = load_datafile(DatafileKind::Trigger, kDir + "/extends/trigger.yaml");
  // The merged result is itself kept as a YAML file beside the fixtures, so a change to
  // trigger.yaml or its bases may need a change there too.
  EXPECT_EQ(repr(loaded), repr(yaml::safe_load_file(kDir + "/extends/expected_trigger.yaml")));
  // The extending file's own checked contents are not shared with what it extends.
  Value again = load_datafile(DatafileKind::Trigger, kDir + "/extends/bases/base.yaml");
  // The word None is a text in YAML, where a null is written null or ~. The quotes round 'None' in
  // the repr show this.
  EXPECT_EQ(
      repr(getitem(again, "TriggerSleep")),
      "{'source': {'class': 'zavik.libs.sdk.triggers.sleep.TriggerSleep'}, 'count': 1, 'devices': ['uut'], "
      "'devices_attributes': {'R2': 'None'}}");
}

TEST(DatafileLoader, ProfilingLoaderFromCppAndFromTheRuntime) {
  // The extends key stays in the loaded result, in list form, next to the merged features.
  const char* expected =
      "{'ospf': {'devices': ['uut'], 'exclude': ['age']}, 'bgp': {'devices': ['R2']}, "
      "'extends': ['pts_base.yaml']}";
  EXPECT_EQ(repr(PtsdatafileLoader().load(kDir + "/extends/pts.yaml")), expected);
  // The C++ loader above works without this, but import_module finds the module only once it is
  // registered.
  zavik::register_modules();
  Value m = import_module("zavik.harness.datafile.loader");
  Value loader = call(getattr(m, "PtsdatafileLoader"));
  EXPECT_EQ(repr(call_method(loader, "load", {kDir + "/extends/pts.yaml"})), expected);
  // Identity matters: the loader's schema has to be the very dict the schema module exposes, not
  // one built again with the same contents.
  EXPECT_TRUE(getattr(loader, "schema")
                  .is(import_module("zavik.harness.datafile.schema")->get("ptsdatafile_schema")));
  // At run time the general loader class exists but cannot be created directly; the text points to
  // the loaders of a kind.
  EXPECT_EQ(error_text([&] { call(getattr(m, "DatafileLoader")); }),
            "TypeError: DatafileLoader is made through the loader of a kind, such as PtsdatafileLoader");
}

struct BadCase {
  const char* file;
  // Part of the case, since one file can fail in different ways: extends_missing.yaml lacks its
  // base as a trigger, but as a mapping its extends key is already unknown.
  DatafileKind kind;
  const char* expected;  // "{dir}" stands for the fixtures' directory
  const char* cause;     // the kind of the error's cause, or "" for none
};

// Catches DatafileError alone, so an error of another type escapes and fails the test. When the
// file loads, cause is left as the caller passed it.
std::string failure(const std::string& file, DatafileKind kind, std::string& cause) {
  try {
    load_datafile(kind, file);
  } catch (const DatafileError& e) {
    // The cause is empty when the loader found the fault itself, as with a directory in place of a
    // file.
    cause = e.cause ? e.cause->kind() : "";
    return e.text();
  }
  return "no error";
}

std::string with_dir(std::string text) {
  // The 5 is the length of "{dir}". The search starts at the front again after each replacement,
  // so a kDir that contained the marker would keep the loop running for ever.
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, kDir);
  return text;
}

TEST(DatafileLoader, BadDatafilesNameTheFileTheKeyPathAndTheReason) {
  using enum DatafileKind;
  // The file named first is the one at fault, not always the one loaded. Loading cycle_a.yaml
  // blames cycle_b.yaml, whose extends closes the ring, and the chain then runs from cycle_a.yaml
  // through cycle_b.yaml back to cycle_a.yaml. A missing base is named itself, with the file that
  // asked for it in brackets.
  const BadCase cases[] = {
      {"bad/wrong_type.yaml", Trigger,
       "{dir}/bad/wrong_type.yaml: T / count: expected 'int', got 'float' (2.5)", "SchemaError"},
      {"bad/unknown_key.yaml", Verification,
       "{dir}/bad/unknown_key.yaml: T / source / klass: unknown key; allowed keys: pkg, class",
       "SchemaError"},
      {"bad/not_mapping.yaml", Subsection, "{dir}/bad/not_mapping.yaml: expected 'dict', got 'list'",
       "SchemaError"},
      {"bad/nothing_here.yaml", Trigger, "{dir}/bad/nothing_here.yaml: datafile not found",
       "FileNotFoundError"},
      {"bad", Config, "{dir}/bad: not a regular file", ""},
      {"bad/extends_missing.yaml", Trigger,
       "{dir}/bad/nowhere.yaml: datafile not found (extended by {dir}/bad/extends_missing.yaml)",
       "FileNotFoundError"},
      {"bad/extends_directory.yaml", Pts,
       "{dir}/bad: not a regular file (extended by {dir}/bad/extends_directory.yaml)", ""},
      // A fault in an extended file is named in that file.
      {"bad/extends_bad_base.yaml", Trigger,
       "{dir}/bad/wrong_type.yaml: T / count: expected 'int', got 'float' (2.5)", "SchemaError"},
      {"bad/extends_number.yaml", Trigger,
       "{dir}/bad/extends_number.yaml: extends: expected a file name or a list of file names, got 'int' (5)",
       ""},
      {"bad/extends_mapping.yaml", Subsection,
       "{dir}/bad/extends_mapping.yaml: extends: expected a file name or a list of file names, got 'dict'",
       ""},
      {"bad/self.yaml", Pts,
       "{dir}/bad/self.yaml: extends: the datafiles extend each other: {dir}/bad/self.yaml -> "
       "{dir}/bad/self.yaml",
       ""},
      {"bad/cycle_a.yaml", Verification,
       "{dir}/bad/cycle_b.yaml: extends: the datafiles extend each other: {dir}/bad/cycle_a.yaml -> "
       "{dir}/bad/cycle_b.yaml -> {dir}/bad/cycle_a.yaml",
       ""},
      // What the layouts let through but the job could not run.
      {"bad/subsection_sections_text.yaml", Subsection,
       "{dir}/bad/subsection_sections_text.yaml: setup / sections: expected a list of step names or a "
       "mapping "
       "of steps, got 'str' ('zavik.harness.commons.connect')",
       ""},
      {"bad/subsection_sections_number.yaml", Subsection,
       "{dir}/bad/subsection_sections_number.yaml: cleanup / sections: expected a list of step names or a "
       "mapping of steps, got 'int' (5)",
       ""},
      {"bad/config_sleep_text.yaml", Config,
       "{dir}/bad/config_sleep_text.yaml: sleep: expected a number of seconds (0 or more), got 'str' "
       "('soon')",
       ""},
      {"bad/config_sleep_negative.yaml", Config,
       "{dir}/bad/config_sleep_negative.yaml: sleep: expected a number of seconds (0 or more), got 'int' "
       "(-1)",
       ""},
      // Only the kinds whose layout has `extends` take it.
      {"bad/extends_missing.yaml", Mapping,
       "{dir}/bad/extends_missing.yaml: extends: unknown key; allowed keys: devices, topology",
       "SchemaError"},
  };
  for (const BadCase& c : cases) {
    // New for each case, so that a cause from an earlier one cannot stand in for a missing one.
    std::string cause;
    // This call also fills cause, so it has to come before the next check.
    EXPECT_EQ(failure(kDir + "/" + c.file, c.kind, cause), with_dir(c.expected)) << c.file;
    EXPECT_EQ(cause, c.cause) << c.file;
  }
}

TEST(DatafileLoader, SyntaxErrorsGiveTheLine) {
  std::string cause;
  std::string text = failure(kDir + "/bad/syntax.yaml", DatafileKind::Trigger, cause);
  EXPECT_EQ(cause, "YAMLError");
  // The YAML reader's message is kept whole behind the loader's prefix, which is why the file
  // appears twice. The line and column come from the reader.
  EXPECT_EQ(text, kDir + "/bad/syntax.yaml: not valid YAML: end of map flow not found\n  in \"" + kDir +
                      "/bad/syntax.yaml\", line 2, column 2");
}

TEST(DatafileLoader, TheErrorsPartsApart) {
  try {
    load_datafile(DatafileKind::Trigger, kDir + "/bad/wrong_type.yaml");
    // Without this, a file that loads would skip the handler with its checks and the test would
    // pass.
    FAIL() << "no error";
  } catch (DatafileError& e) {
    EXPECT_EQ(str(e.getattribute("file")), kDir + "/bad/wrong_type.yaml");
    // The path is a list of keys here; the message shows the same keys joined as "T / count".
    EXPECT_EQ(repr(e.getattribute("path")), "['T', 'count']");
    EXPECT_EQ(str(e.getattribute("reason")), "expected 'int', got 'float' (2.5)");
  }
}

}  // namespace
