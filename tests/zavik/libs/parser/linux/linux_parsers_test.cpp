// The linux parsers on outputs captured from Linux hosts (a namespace with several interfaces and
// kinds of routes among them), against reviewed golden files; through the parser classes as the
// device parse runs them, and through their schemas.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/_extractor.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/linux/linux.hpp"
#include "zavik/libs/parser/utils.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using zavik::extractor::util::Schema;
using zavik::extractor::util::SchemaEmptyParserError;
namespace lp = zavik::libs::parser;

// ZAVIK_TEST_DATA is a string macro set by the build; captures and golden files lie side by side
// in the same directory.
std::string data_path(const std::string& name) {
  return std::string(ZAVIK_TEST_DATA) + "/parsers/linux/" + name;
}

// A file that cannot be opened fails the test but does not stop it: the function goes on and
// returns an empty string. Binary mode keeps the line ends as they were captured.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The indent and the final newline give golden files that can be read and diffed line by line.
// Both sides of a comparison have to go through this function, as the texts are compared exactly.
std::string to_json(const Value& v) {
  dyn::json::DumpOptions options;
  options.indent = 2;
  return dyn::json::dumps(v, options) + "\n";
}

// Compares with the golden file; with ZAVIK_UPDATE_GOLDEN set, writes it instead (to be reviewed).
void expect_golden(const std::string& text, const std::string& golden) {
  // The variable just has to exist; even an empty value or "0" switches to writing. Nothing is
  // compared in that mode, so the tests that use golden files pass whatever the parsers gave.
  if (std::getenv("ZAVIK_UPDATE_GOLDEN")) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next test reads or rewrites it.
    std::ofstream(data_path(golden), std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, read_file(data_path(golden))) << golden;
}

// A linux device without a connection: the parsers get their output given.
Value linux_device() {
  // The class is made on the first call and shared, while each call returns a fresh instance. It
  // has no execute method, so a parser that tried to run a command on it would fail instead of
  // passing unnoticed.
  static dyn::Class* cls = dyn::Class::make("OfflineLinux", {dyn::Object::class_object()});
  Value d = dyn::call(cls->self());
  dyn::setattr(d, "name", Value("h1"));
  dyn::setattr(d, "os", Value("linux"));
  return d;
}

// The parser object of the class that the library gives for `command` on a linux device.
Value parser_for(const std::string& command) {
  // Registration comes before the lookup and is repeated on each call, so the tests can run alone
  // or in any order.
  zavik::register_modules();
  Value dev = linux_device();
  // The lookup gives a pair of class and field arguments. Just the class is used, because the
  // callers pass the output directly and no command has to be rebuilt from its fields.
  Value cls = dyn::getitem(lp::get_parser(Value(command), dev), Value(0));
  return zavik::extractor::Extractor::create(cls.as<dyn::Class>(), dev);
}

// Ties the two ways to one parser together: the definition function used directly, and the command
// by which the library lookup must find the class of the same parser.
struct Capture {
  lp::ParserDef (*def)();
  const char* command;
  const char* capture;
  const char* golden;
};

// One parser can stand behind several commands: "ip route show table 100" is checked with the same
// definition as "ip route". A new row is picked up by the three tests that loop over this table.
const Capture kCaptures[] = {
    {lp::uname_parser, "uname -a", "uname_a.txt", "uname_a.json"},
    {lp::ip_addr_parser, "ip -o addr", "ip_o_addr_host.txt", "ip_o_addr_host.json"},
    {lp::ip_addr_parser, "ip -o addr", "ip_o_addr_netns.txt", "ip_o_addr_netns.json"},
    {lp::ip_route_parser, "ip route", "ip_route_host.txt", "ip_route_host.json"},
    {lp::ip_route_parser, "ip route", "ip_route_netns.txt", "ip_route_netns.json"},
    {lp::ip_route_parser, "ip route", "ip_route_metrics.txt", "ip_route_metrics.json"},
    {lp::ip_route_parser, "ip route show table 100", "ip_route_table_100.txt", "ip_route_table_100.json"},
    {lp::df_parser, "df -P", "df_p.txt", "df_p.json"},
    {lp::df_parser, "df -P", "df_p_partial_error.txt", "df_p_partial_error.json"},
};

TEST(LinuxParsers, CapturesParseToTheGoldenDictsWithinTheSchema) {
  for (const auto& c : kCaptures) {
    lp::ParserDef def = c.def();
    Value parsed = def.parse(read_file(data_path(c.capture)), {});
    Schema schema(def.schema());
    // The golden file holds what validate returns, not the raw dict, so it can be shared with the
    // test that goes through the parser's parse method.
    expect_golden(to_json(schema.validate(parsed)), c.golden);
  }
}

TEST(LinuxParsers, ClassCliWithOutputGivesTheParseFunctionsDict) {
  for (const auto& c : kCaptures) {
    std::string output = read_file(data_path(c.capture));
    // The command's field arguments are left out on both sides: cli gets just the output and the
    // parse function an empty argument list, so the two dicts are comparable.
    Value out = dyn::call_method(parser_for(c.command), "cli", {}, {{"output", Value(output)}});
    EXPECT_EQ(to_json(out), to_json(c.def().parse(output, {}))) << c.capture;
  }
}

TEST(LinuxParsers, ExtractorParseWithOutputChecksAgainstTheSchema) {
  for (const auto& c : kCaptures) {
    // Unlike cli, parse also validates. It is held against the same golden files as the direct
    // route above, so the two cannot drift apart; in update mode both tests write the file and the
    // later one stays.
    Value out = dyn::call_method(parser_for(c.command), "parse", {},
                                 {{"output", Value(read_file(data_path(c.capture)))}});
    expect_golden(to_json(out), c.golden);
  }
}

TEST(LinuxParsers, OutputWithNothingOfInterestIsEmptyAndFailsAsEmpty) {
  // Besides an empty capture, the df error text is given to uname and ip addr too: text that is
  // not theirs must give nothing instead of a half-filled dict.
  const struct {
    const char* command;
    const char* capture;
  } cases[] = {
      {"uname -a", "empty.txt"},        {"ip -o addr", "empty.txt"}, {"ip route", "empty.txt"},
      {"df -P", "empty.txt"},           {"df -P", "df_p_error.txt"}, {"uname -a", "df_p_error.txt"},
      {"ip -o addr", "df_p_error.txt"},
  };
  for (const auto& c : cases) {
    Value parser = parser_for(c.command);
    Value output(read_file(data_path(c.capture)));
    Value out = dyn::call_method(parser, "cli", {}, {{"output", output}});
    // The parser itself does not raise on such text. The empty dict is turned into an error by the
    // schema, first applied by hand and then inside parse.
    EXPECT_EQ(dyn::repr(out), "{}") << c.command << " on " << c.capture;
    Schema schema(dyn::getattr(parser, "schema"));
    EXPECT_THROW(schema.validate(out), SchemaEmptyParserError) << c.command << " on " << c.capture;
    EXPECT_THROW(dyn::call_method(parser, "parse", {}, {{"output", output}}), SchemaEmptyParserError)
        << c.command << " on " << c.capture;
  }
}

struct UnameCase {
  const char* output;
  const char* expected;  // repr
};

TEST(LinuxParsers, UnameTellsTheKernelVersionFromTheArchitectureWords) {
  // The kernel version has no fixed number of words, so the words before the operating system
  // decide. One x86_64 gives just the machine, three give machine, processor and hardware
  // platform, and "aarch64 unknown" gives machine and processor. An unfamiliar word such as
  // weird-machine is still the machine, a leading blank line is skipped, and an error message
  // gives an empty dict.
  const UnameCase cases[] = {
      {"Linux deb 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) x86_64 GNU/Linux\n",
       "{'kernel_name': 'Linux', 'hostname': 'deb', 'kernel_release': '6.1.0-18-amd64', 'kernel_version': "
       "'#1 SMP "
       "PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)', 'machine': 'x86_64', 'operating_system': "
       "'GNU/Linux'}"},
      {"Linux el9 5.14.0-362.el9.x86_64 #1 SMP PREEMPT_DYNAMIC Wed Oct  4 11:53:27 EDT 2023 x86_64 x86_64 "
       "x86_64 "
       "GNU/Linux",
       "{'kernel_name': 'Linux', 'hostname': 'el9', 'kernel_release': '5.14.0-362.el9.x86_64', "
       "'kernel_version': "
       "'#1 SMP PREEMPT_DYNAMIC Wed Oct  4 11:53:27 EDT 2023', 'machine': 'x86_64', 'processor': 'x86_64', "
       "'hardware_platform': 'x86_64', 'operating_system': 'GNU/Linux'}"},
      {"Linux pi 6.1.21-v8+ #1642 SMP PREEMPT Mon Apr  3 17:24:16 BST 2023 aarch64 unknown GNU/Linux",
       "{'kernel_name': 'Linux', 'hostname': 'pi', 'kernel_release': '6.1.21-v8+', 'kernel_version': '#1642 "
       "SMP "
       "PREEMPT Mon Apr  3 17:24:16 BST 2023', 'machine': 'aarch64', 'processor': 'unknown', "
       "'operating_system': "
       "'GNU/Linux'}"},
      {"\nLinux a 6.6.7-0-lts #1-Alpine SMP 2023-12-13 x86_64 Linux\n",
       "{'kernel_name': 'Linux', 'hostname': 'a', 'kernel_release': '6.6.7-0-lts', 'kernel_version': "
       "'#1-Alpine "
       "SMP 2023-12-13', 'machine': 'x86_64', 'operating_system': 'Linux'}"},
      {"Linux odd 1.0 #1 x86_64 GNU/Linux",
       "{'kernel_name': 'Linux', 'hostname': 'odd', 'kernel_release': '1.0', 'kernel_version': '#1', "
       "'machine': "
       "'x86_64', 'operating_system': 'GNU/Linux'}"},
      {"Linux box 1.0 #1 SMP weird-machine GNU/Linux",
       "{'kernel_name': 'Linux', 'hostname': 'box', 'kernel_release': '1.0', 'kernel_version': '#1 SMP', "
       "'machine': 'weird-machine', 'operating_system': 'GNU/Linux'}"},
      {"uname: extra operand 'x'\nTry 'uname --help' for more information.\n", "{}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dyn::repr(lp::uname_parser().parse(c.output, {})), c.expected) << c.output;
}

TEST(LinuxParsers, CliWithoutOutputRunsTheCommandOnTheDevice) {
  zavik::register_modules();
  // Made once by a lambda called on the spot. Its execute records the command in the instance's
  // own "executed" list and answers with one route line, whatever was asked.
  static dyn::Class* cls = [] {
    auto* c = dyn::Class::make("ShellHost", {dyn::Object::class_object()});
    c->def("execute", {{"self"}, {"command"}}, [](dyn::Args& a) {
      dyn::call_method(dyn::getattr(a[0], "executed"), "append", {a[1]});
      return Value("default via 192.0.2.1 dev eth0 \n");
    });
    return c;
  }();
  Value dev = dyn::call(cls->self());
  dyn::setattr(dev, "name", Value("h1"));
  dyn::setattr(dev, "os", Value("linux"));
  // Set on the instance, not the class, and before cli runs, because execute appends to it.
  dyn::setattr(dev, "executed", dyn::list({}));
  Value pair = lp::get_parser(Value("ip route show table 100"), dev);
  Value parser = zavik::extractor::Extractor::create(dyn::getitem(pair, Value(0)).as<dyn::Class>(), dev);
  // Here the second half of the pair matters: the command is rebuilt from the template, so the
  // arguments found by the lookup have to be handed on to cli.
  Value out = dyn::call_method(parser, "cli", {}, dyn::Kwargs::from_dict(dyn::getitem(pair, Value(1))));
  // One entry means the command ran exactly once, and its text shows that it was the table command
  // and not plain "ip route".
  EXPECT_EQ(dyn::repr(dyn::getattr(dev, "executed")), "['ip route show table 100']");
  // The answer names no route type, so "unicast" is filled in, and the blank at the end of the
  // line leaves no trace in the dict.
  EXPECT_EQ(dyn::repr(out),
            "{'routes': {'default': {'type': 'unicast', 'via': '192.0.2.1', 'dev': 'eth0'}}}");
}

}  // namespace
