#include "zavik/pivrana.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/unicode.hpp"
#include "zavik/modules.hpp"

namespace {

constexpr const char* G = "\033[32m";
constexpr const char* R = "\033[31m";
constexpr const char* E = "\033[0m";

std::string green(const std::string& s) {
  return G + s + E;
}
std::string red(const std::string& s) {
  return R + s + E;
}

class Pivrana : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    module_ = dyn::import_module("zavik.pivrana");
    zavik::pivrana::reset();
  }
  void TearDown() override {
    dyn::re::set_engine(nullptr);
    dyn::forget_modules("zavik.pivrana");
  }

  // Calls one of the module's operations as dynamic code would.
  dyn::Value call(const char* name) { return dyn::call(module_->get(name)); }

  dyn::Ref<dyn::Module> module_;
};

// A parser's usual loop: each stripped line tried against its patterns until one matches.
void parse_lines(std::string_view output) {
  auto intf = dyn::re::compile(R"(^Interface (?P<intf>\S+) is (?P<status>\w+)$)");
  auto mtu = dyn::re::compile(R"(^MTU (?P<mtu>\d+))");
  for (const std::string& raw : dyn::unicode::splitlines(output)) {
    std::string line = dyn::unicode::strip(raw);
    if (!intf->match(line)) mtu->match(line);
  }
}

TEST_F(Pivrana, ShowsWhatTheParserReadAndWhatItDidNot) {
  parse_lines("Interface eth0 is up\n  MTU 1500 bytes\nUnknown line here\n\nInterface eth1 is down\n");

  EXPECT_EQ(call("colour_output").as_str(), green("Interface eth0 is up") + "\n" + green("MTU 1500") +
                                                red(" bytes") + "\n" + red("Unknown line here") + "\n\n" +
                                                green("Interface eth1 is down"));
  // Non-blank characters: 17 + 12 + 15 + 19, of which 17 + 7 + 19 were matched.
  EXPECT_DOUBLE_EQ(call("percentage").as_float(), 68.25);

  call("reset");
  EXPECT_EQ(zavik::pivrana::colour_output(), "");
  EXPECT_DOUBLE_EQ(zavik::pivrana::percentage(), 0.0);
}

// A subject of several lines (a whole output matched at once) is recorded as its lines, and a
// line seen again is not recorded twice.
TEST_F(Pivrana, WholeOutputIsRecordedLineByLine) {
  auto up = dyn::re::compile(R"(^Interface (\S+) is up$)", dyn::re::MULTILINE);
  const std::string output = "Interface eth0 is up\nnoise\r\nInterface eth1 is up\n";
  std::vector<std::string> names;
  for (const auto& m : up->finditer(output)) names.emplace_back(m[1]);
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "eth1"}));
  dyn::re::search("nothing", "noise");

  EXPECT_EQ(zavik::pivrana::colour_output(),
            green("Interface eth0 is up") + "\n" + red("noise") + "\n" + green("Interface eth1 is up"));
  EXPECT_DOUBLE_EQ(zavik::pivrana::percentage(), 87.18);  // 34 of 39
}

// Named groups count as read even where they lie outside the whole match (in a look-ahead).
TEST_F(Pivrana, NamedGroupsCountAsRead) {
  dyn::re::match(R"(key(?=: (?P<value>\w+)))", "key: value");
  EXPECT_EQ(zavik::pivrana::colour_output(), green("key") + red(": ") + green("value"));
  EXPECT_DOUBLE_EQ(zavik::pivrana::percentage(), 88.89);  // 8 of 9
}

TEST_F(Pivrana, ImportingAgainInstallsNothingNew) {
  EXPECT_EQ(&dyn::re::engine(), &zavik::pivrana::instrumented_engine());
  auto before = dyn::re::compile("abc");
  dyn::re::match("abc", "abc");
  EXPECT_EQ(dyn::import_module("zavik.pivrana"), module_);
  zavik::pivrana::install();
  // Installing an engine empties the pattern cache: the same pattern object means none was.
  EXPECT_EQ(dyn::re::compile("abc"), before);
  EXPECT_EQ(zavik::pivrana::colour_output(), green("abc"));
}

}  // namespace
