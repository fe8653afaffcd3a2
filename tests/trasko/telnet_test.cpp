// Connections whose block names `protocol: telnet`: the telnet client against a test telnetd that
// runs the device simulator, through login, enable, commands, error patterns and disconnection.
#include <gtest/gtest.h>

#include <string>

#include "devsim_device.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "telnetd.hpp"
#include "trasko/connection.hpp"
#include "trasko/errors.hpp"

namespace {

using namespace trasko_test;
using dyn::Value;

// A device with os `os` whose `cli` connection is a telnet block for 127.0.0.1:`port`.
Value telnet_device(const std::string& name, const std::string& os, int port, Value creds = Value()) {
  // Runs before the class object is used below, so that a test need not remember the registration
  // itself.
  register_all();
  Value block = dyn::dict({{Value("protocol"), Value("telnet")},
                           {Value("ip"), Value("127.0.0.1")},
                           {Value("port"), Value(port)}});
  // The connection and its default alias are both `cli`, the name that cli() reads from the
  // device.
  Value connections = dyn::dict({
      {Value("cli"), block},
      {Value("defaults"), dyn::dict({{Value("alias"), Value("cli")}})},
  });
  return dyn::call(Value(tolvar::topology::Device::class_object()->self()), {Value(name)},
                   {{"connections", connections}, {"os", Value(os)}, {"credentials", creds}});
}

// The reference keeps nothing alive by itself, so the device must outlive its use. A missing or
// foreign attribute ends as an exception and not as a null dereference.
trasko::Connection& cli(const Value& device) {
  auto* c = dyn::getattr(device, "cli").as<trasko::Connection>();
  if (!c) throw std::runtime_error("no connection under the alias 'cli'");
  return *c;
}

bool connected(const Value& device) {
  return dyn::truthy(dyn::call_method(device, "is_connected"));
}

// The reply a profile gives to `command` in `state`, as the connection returns it.
std::string profile_reply(const std::string& profile_name, const char* state, const char* command) {
  Value profile_yaml = dyn::yaml::safe_load_file(profile(profile_name));
  std::string text = dyn::str(dyn::getitem(
      dyn::getitem(dyn::getitem(profile_yaml, Value("commands")), Value(state)), Value(command)));
  // One newline at most is dropped: "a\n" becomes "a", while "a\n\n" keeps its inner one. The
  // result can then be compared exactly with what execute() returns.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// `profile` picks what the server plays and `os` how the client treats it. `prompt` is compared
// whole, so the space at the end of "r1# " counts.
struct ProfileCase {
  const char* profile;
  const char* os;
  const char* prompt;
  std::string show_version;
  Value creds;
};

TEST(Telnet, LoginsReachThePromptAndOutputsAreWhatTheProfileServes) {
  if (std::string why = Telnetd::unavailable(); !why.empty()) GTEST_SKIP() << why;
  // The classic case logs in with a password and a secret, and the frr case with null credentials.
  // Each turn has its own server, which ends with the turn.
  for (const ProfileCase& c :
       {ProfileCase{"classic", "classic", "R1#", profile_reply("classic", "enable", "show version"),
                    credentials(kPassword, kSecret)},
        ProfileCase{"frr", "frr", "r1# ", capture("frr_show_version.txt"), Value()}}) {
    Telnetd telnetd(profile(c.profile));
    Value device = telnet_device("R1", c.os, telnetd.port(), c.creds);
    connect(device);
    EXPECT_EQ(cli(device).session()->last_match(), c.prompt) << c.profile;
    EXPECT_EQ(dyn::str(execute(device, "show version")), c.show_version) << c.profile;
    // Asking twice shows that nothing of the first reply, such as its echo or prompt, is left over
    // to spoil the second.
    EXPECT_EQ(dyn::str(execute(device, "show version")), c.show_version) << c.profile << ", again";
    dyn::call_method(device, "disconnect");
  }
}

TEST(Telnet, RejectedCommandFailsThroughAnErrorPatternAndTheSessionGoesOn) {
  if (std::string why = Telnetd::unavailable(); !why.empty()) GTEST_SKIP() << why;
  Telnetd telnetd(profile("classic"));
  Value r1 = telnet_device("R1", "classic", telnetd.port(), credentials(kPassword, kSecret));
  connect(r1);
  // The entry is a regular expression: the C++ literal `\\^` gives `\^`, which matches the caret
  // in the device's reply. A bare `^` would be an anchor and could not match in the middle of a
  // line.
  dyn::call_method(dyn::getattr(dyn::getattr(r1, "execute"), "error_pattern"), "append",
                   {Value("% Invalid input detected at '\\^' marker.")});
  try {
    execute(r1, "show bogus");
    FAIL() << "no failure";
  } catch (const trasko::SubCommandFailure& e) {
    EXPECT_NE(e.text().find("'show bogus'"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("device 'R1'"), std::string::npos) << e.text();
    EXPECT_NE(e.output().find("% Invalid input detected at '^' marker."), std::string::npos) << e.output();
  }
  // The failure must leave the session at a prompt with the rejected output consumed, or this
  // reply would hold remains of the earlier command.
  EXPECT_EQ(dyn::str(execute(r1, "show clock")), "*12:00:00.000 UTC Thu Dec 17 2026");
}

TEST(Telnet, DisconnectLeavesNoProcess) {
  if (std::string why = Telnetd::unavailable(); !why.empty()) GTEST_SKIP() << why;
  Telnetd telnetd(profile("classic"));
  Value r1 = telnet_device("R1", "classic", telnetd.port(), credentials(kPassword, kSecret));
  connect(r1);
  // Read while the session is still up, so that the same process can be looked for after the
  // disconnection.
  pid_t client = cli(r1).session()->pid();
  // Proves that the server really ran a session, without which the final wait for none would pass
  // for nothing.
  EXPECT_EQ(telnetd.sessions().size(), 1u);
  dyn::call_method(r1, "disconnect");
  EXPECT_FALSE(connected(r1));
  EXPECT_TRUE(gone(client));
  // The server sees the connection close and ends the simulator it ran for it.
  EXPECT_TRUE(telnetd.wait_no_sessions()) << telnetd.sessions().size() << " sessions left";
}

TEST(Telnet, ClosedPortIsAConnectionErrorNamingDeviceAndConnection) {
  if (std::string why = Telnetd::unavailable(); !why.empty()) GTEST_SKIP() << why;
  int port = 0;
  {
    // A port a server just left: nothing listens there any more.
    Telnetd telnetd(profile("frr"));
    // The number is copied out of the block because the server's destructor, which stops it, runs
    // at the closing brace.
    port = telnetd.port();
  }
  Value r9 = telnet_device("r9", "frr", port);
  try {
    connect(r9, {{"timeout", Value(20)}});
    FAIL() << "connected";
  } catch (const trasko::ConnectionError& e) {
    // The whole text is compared, so a timeout or another cause in place of the refusal fails the
    // test too.
    EXPECT_EQ(e.text(), "Failed to connect to device 'r9' (connection 'cli'): connection refused");
  }
  EXPECT_FALSE(connected(r9));
}

}  // namespace
