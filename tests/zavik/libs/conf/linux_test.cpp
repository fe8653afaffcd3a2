// The Linux configuration built from objects: `ip` commands with their values quoted for the
// shell, and their application one command at a time through the device's `execute` service.
#include "zavik/libs/conf/conf_fixture.hpp"
#include "zavik/libs/conf/values.hpp"

namespace {

using namespace conflib;

using LinuxConfig = ConfLibrary;

// The expected lines fix an order: IPv4 address, IPv6 address, alias, then link state. The undoing
// keeps that same order and turns each line round: add becomes del, the alias is set to an empty
// word, and down becomes up.
TEST_F(LinuxConfig, IpCommandsAndTheirUndoing) {
  Value h1 = device("h1", Value("linux"));
  Value eth0 = interface(h1, "eth0",
                         {{"ipv4", Value("192.0.2.10/26")},
                          {"ipv6", Value("2001:db8::10/64")},
                          {"description", Value("lab uplink")},
                          {"shutdown", Value(true)}});
  // Unquoted, the semicolon in this name would end the command and a shell would run reboot as a
  // second one. The apostrophe in the description cannot stand inside single quotes, so the quote
  // is closed, the apostrophe put in double quotes, and the quote reopened. With shutdown false,
  // building says up, and undoing shutdown has nothing left to change.
  Value odd = interface(h1, "eth0; reboot", {{"description", Value("it's")}, {"shutdown", Value(false)}});
  // A row gives a label, the object, the method, its argument and the exact text wanted. With None
  // the whole interface is built or undone; with "shutdown" the undoing is held to that one
  // attribute, so eth0 gives only its link line and no address is removed.
  expect_builds({
      {"eth0", eth0, "build_config", dyn::None,
       "ip address add 192.0.2.10/26 dev eth0\nip address add 2001:db8::10/64 dev eth0\n"
       "ip link set dev eth0 alias 'lab uplink'\nip link set dev eth0 down"},
      {"eth0 undone", eth0, "build_unconfig", dyn::None,
       "ip address del 192.0.2.10/26 dev eth0\nip address del 2001:db8::10/64 dev eth0\n"
       "ip link set dev eth0 alias ''\nip link set dev eth0 up"},
      {"eth0 brought up", eth0, "build_unconfig", Value("shutdown"), "ip link set dev eth0 up"},
      {"quoted", odd, "build_config", dyn::None,
       "ip link set dev 'eth0; reboot' alias 'it'\"'\"'s'\nip link set dev 'eth0; reboot' up"},
      {"up is the default", odd, "build_unconfig", Value("shutdown"), ""},
  });
}

TEST_F(LinuxConfig, ShellWords) {
  using zavik::libs::conf::shell_quote;
  // Letters, digits, dots and slashes pass through bare. An empty text must become a pair of
  // quotes, or the command would lose that argument altogether, and a newline stays as it is
  // within the quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"eth0", "eth0"},   {"192.0.2.1/24", "192.0.2.1/24"}, {"", "''"},
      {"a b", "'a b'"},   {"$(reboot)", "'$(reboot)'"},     {"it's", "'it'\"'\"'s'"},
      {"x\ny", "'x\ny'"},
  };
  for (const auto& [text, word] : cases) EXPECT_EQ(shell_quote(text), word) << text;
}

// A stand-in `execute` service: records each command with the error patterns it was given.
struct Executions {
  std::vector<std::string> commands;
  std::vector<std::string> last_patterns;

  Value service() {
    // The function keeps a pointer to this object, so the Executions must outlive every use of the
    // service made from it.
    auto f = dyn::Function::raw("execute", [this](dyn::Args& args, dyn::Kwargs& kwargs) {
      commands.push_back(dyn::str(args.at(0)));
      // Commands pile up over calls, but the patterns are cleared first, so they are those of the
      // latest command alone.
      last_patterns.clear();
      for (const Value& p : dyn::iterate(kwargs.get("error_pattern"))) last_patterns.push_back(dyn::str(p));
      return Value("");
    });
    Value v(f);
    // The service carries a pattern of its own, so that the test can see it kept, ahead of the
    // ones added for ip.
    dyn::setattr(v, "error_pattern", dyn::list({"not found"}));
    return v;
  }
};

TEST_F(LinuxConfig, ApplyRunsEachCommandAndRecognisesIpErrors) {
  Value h1 = device("h1", Value("linux"));
  Value lo = interface(h1, "lo", {{"ipv4", Value("203.0.113.5/32")}});
  Executions runs;
  stand_in_connection(h1, {{"execute", runs.service()}});
  dyn::call_method(h1, "build_config");
  dyn::call_method(lo, "build_unconfig");
  EXPECT_EQ(runs.commands, (std::vector<std::string>{"ip address add 203.0.113.5/32 dev lo",
                                                     "ip address del 203.0.113.5/32 dev lo"}));
  // These came with the second command, the del. Under (?m) the caret matches at the start of any
  // line, so an error is found even below other output.
  EXPECT_EQ(runs.last_patterns, (std::vector<std::string>{"not found", "(?m)^RTNETLINK answers: .*",
                                                          "(?m)^Error: .*", "(?m)^Cannot find device .*"}));
}

}  // namespace
