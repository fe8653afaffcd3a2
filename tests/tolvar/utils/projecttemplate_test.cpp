// The project-template renderer: fields and filters, refused path components, and whole projects
// written completely or not at all.
#include "tolvar/utils/projecttemplate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dyn/errors.hpp"
#include "dyn/files.hpp"

namespace {

namespace fs = std::filesystem;
using tolvar::utils::projecttemplate::check_path_component;
using tolvar::utils::projecttemplate::Context;
using tolvar::utils::projecttemplate::render;
using tolvar::utils::projecttemplate::render_text;

TEST(ProjectTemplateText, FieldsFiltersAndLiteralBraces) {
  // The name holds a dot and a dash so that the identifier and words filters have something to
  // replace.
  Context values = {{"name", "my.parser-1"}, {"os", "Talo"}};
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{{ name }}", "my.parser-1"},
      {"{{name}}/{{os}}", "my.parser-1/Talo"},
      {"{{ name | identifier }}", "my_parser_1"},
      {"{{ os | lower }} {{ os | upper }}", "talo TALO"},
      {"{{ name | words }}", "my parser 1"},
      {"{{ name | words | upper }}", "MY PARSER 1"},
      {"{{name|identifier|upper}}", "MY_PARSER_1"},
      // C++ braces that are no field stay as they are.
      {"m{{\"a\", 1}}, {{1, 2}}", "m{{\"a\", 1}}, {{1, 2}}"},
      {"{{ unterminated", "{{ unterminated"},
      {"}} {{", "}} {{"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_text(c.text, values), c.expected) << c.text;
  // A field name cannot start with a digit, so this is not a field and stays as text even though a
  // value named "9" is given.
  EXPECT_EQ(render_text("{{ 9 | identifier }}", {{"9", "x"}}), "{{ 9 | identifier }}");
  // An identifier cannot start with a digit either, so the filter puts an underscore in front.
  EXPECT_EQ(render_text("{{ n | identifier }}", {{"n", "9lives"}}), "_9lives");
  // Escaped for a C++ string literal: octal escapes end after three digits, whatever follows.
  EXPECT_EQ(render_text("\"{{ v | cpp_string }}\"", {{"v",
                                                      "a\"b\\c\nd\te\x01"
                                                      "7caf\xc3\xa9\x7f?"}}),
            "\"a\\\"b\\\\c\\nd\\te\\0017caf\\303\\251\\177?\"");
  // Filters run from left to right, and an unknown one is refused even after a valid one.
  EXPECT_THROW(render_text("{{ name | words | shout }}", values), dyn::KeyError);
  // Text in the form of a field must have a value; unlike the loose braces above, it is not passed
  // through.
  EXPECT_THROW(render_text("{{ missing }}", values), dyn::KeyError);
  EXPECT_THROW(render_text("{{ name | shout }}", values), dyn::KeyError);
}

TEST(ProjectTemplateText, PathComponentsMustBePlainNames) {
  for (const char* refused : {"", ".", "..", "/etc", "a/b", "../up"})
    EXPECT_THROW(check_path_component(refused, "{{ name }}"), dyn::ValueError) << refused;
  // The length is given because a plain C string would end at the null byte and pass just "a".
  EXPECT_THROW(check_path_component(std::string("a\0b", 3), "x"), dyn::ValueError);
  // Only the exact names "." and ".." are special, so "..." and a leading dot are accepted.
  for (const char* plain : {"a", "...", ".hidden", "my.parser-1", "with blank"})
    EXPECT_NO_THROW(check_path_component(plain, "{{ name }}")) << plain;
}

// Builds a fresh template tree and an empty output directory for each test, and removes both
// afterwards.
class ProjectTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("zavik-template-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmpl" / "{{ name }}" / "src");
    fs::create_directories(dir_ / "out");
    // The default slug is itself a template over the name, so a new name changes it as well:
    // "my.proj" gives "my_proj" and then "my_proj_x".
    write(dir_ / "tmpl" / "template.json", R"({"name": "demo", "slug": "{{ name | identifier }}_x"})");
    write(dir_ / "tmpl" / "{{ name }}" / "README.md", "# {{ name }} ({{ slug }})\n");
    write(dir_ / "tmpl" / "{{ name }}" / "src" / "{{ slug }}.cpp", "int {{ slug }}() { return 1; }\n");
    write(dir_ / "tmpl" / "{{ name }}" / "run.sh", "#!/bin/sh\n");
    // Sets the execute bit so that a test can check that rendering keeps it.
    fs::permissions(dir_ / "tmpl" / "{{ name }}" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    // A hook script beside the project is neither run nor copied.
    fs::create_directories(dir_ / "tmpl" / "hooks");
    // If the hook ever ran it would create hook-ran, which is how a test notices.
    write(dir_ / "tmpl" / "hooks" / "pre_gen_project.sh",
          "#!/bin/sh\ntouch " + (dir_ / "hook-ran").string() + "\n");
    fs::permissions(dir_ / "tmpl" / "hooks" / "pre_gen_project.sh", fs::perms::owner_exec,
                    fs::perm_options::add);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is closed at the end of the statement, so the file is complete when write
  // returns.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::vector<std::string> listing(const fs::path& root) const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      out.push_back(fs::relative(e.path(), root).string());
    // Directory iteration has no fixed order; sorting makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(ProjectTemplate, RendersNamesAndContentsWithDefaultsAndExtraValues) {
  // The given name replaces the default "demo", and the slug follows from it.
  fs::path made = render(dir_ / "tmpl", true, {{"name", "my.proj"}}, dir_ / "out");
  EXPECT_EQ(made, dir_ / "out" / "my.proj");
  // The full listing also shows that template.json and the hooks directory were not copied.
  EXPECT_EQ(listing(dir_ / "out"), (std::vector<std::string>{"my.proj", "my.proj/README.md", "my.proj/run.sh",
                                                             "my.proj/src", "my.proj/src/my_proj_x.cpp"}));
  EXPECT_EQ(dyn::read_file((made / "README.md").string()), "# my.proj (my_proj_x)\n");
  EXPECT_EQ(dyn::read_file((made / "src" / "my_proj_x.cpp").string()), "int my_proj_x() { return 1; }\n");
  EXPECT_TRUE((fs::status(made / "run.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_FALSE(fs::exists(dir_ / "hook-ran"));
}

TEST_F(ProjectTemplate, RefusesATakenPlaceAndLeavesItAlone) {
  // No values are passed below, so the default name applies and the project would land in this
  // directory.
  fs::create_directories(dir_ / "out" / "demo");
  write(dir_ / "out" / "demo" / "mine.txt", "keep");
  EXPECT_THROW(render(dir_ / "tmpl", true, {}, dir_ / "out"), dyn::FileExistsError);
  EXPECT_EQ(listing(dir_ / "out"), (std::vector<std::string>{"demo", "demo/mine.txt"}));
}

TEST_F(ProjectTemplate, AValueThatWouldLeaveTheProjectIsRefusedAndNothingIsWritten) {
  for (const char* name : {"..", ".", "", "a/b", "/tmp/x"}) {
    EXPECT_THROW(render(dir_ / "tmpl", true, {{"name", name}}, dir_ / "out"), dyn::ValueError) << name;
    // Checked for each value, so a leftover is blamed on the name that caused it.
    EXPECT_TRUE(fs::is_empty(dir_ / "out")) << name;
  }
  // A refusal deep in the tree (the slug names a file under src/) leaves no partial project.
  EXPECT_THROW(render(dir_ / "tmpl", true, {{"slug", "../x"}}, dir_ / "out"), dyn::ValueError);
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(ProjectTemplate, MissingTemplateOrDefaults) {
  EXPECT_THROW(render(dir_ / "nowhere", true, {}, dir_ / "out"), dyn::FileNotFoundError);
  // The template directory is there this time; only its file of defaults is missing, and that must
  // be refused too.
  fs::remove(dir_ / "tmpl" / "template.json");
  EXPECT_THROW(render(dir_ / "tmpl", true, {}, dir_ / "out"), dyn::FileNotFoundError);
}

}  // namespace
