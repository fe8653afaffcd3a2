// The connection manager and the device operations that reach the default connection.
#include <gtest/gtest.h>

#include "devsim_device.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "trasko/connection.hpp"
#include "trasko/errors.hpp"

namespace {

using namespace trasko_test;
using dyn::Value;

// Takes simulated devices through connecting, lookup and disconnecting, and checks which object
// each lookup gives back. A connection sits in the manager's mapping under its alias and is also
// an attribute of the device, while the services looked up on the device come from a connection.
// Comparisons with `is` therefore test for the same object, not an equal one. The last test starts
// no device and feeds parsed YAML blocks straight to the function that builds the command line.
Value connections_of(const Value& device) {
  return dyn::getattr(dyn::getattr(device, "connectionmgr"), "connections");
}

TEST(Manager, ConnectStoresTheConnectionUnderTheDefaultAlias) {
  Value r1 = make_device("r1", "frr", "frr");
  // The settings already hold a "cli" block here, yet the attribute appears only once connect has
  // run.
  EXPECT_FALSE(dyn::hasattr(r1, "cli"));
  EXPECT_FALSE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  connect(r1);
  Value conn = dyn::getitem(connections_of(r1), Value("cli"));
  // Stops the test when the stored value is of another type, since the checks below all build on
  // it.
  ASSERT_TRUE(conn.as<trasko::Connection>());
  EXPECT_TRUE(dyn::getattr(r1, "cli").is(conn));
  EXPECT_EQ(dyn::str(dyn::getattr(conn, "via")), "cli");
  // The device's services are the default connection's.
  EXPECT_TRUE(dyn::getattr(r1, "execute").is(dyn::getattr(conn, "execute")));
  EXPECT_TRUE(dyn::getattr(r1, "configure").is(dyn::getattr(conn, "configure")));
  EXPECT_TRUE(dyn::getattr(r1, "traceroute").is(dyn::getattr(conn, "traceroute")));
  // Connecting a connected alias again changes nothing.
  connect(r1);
  EXPECT_TRUE(dyn::getattr(r1, "cli").is(conn));
  dyn::call_method(r1, "disconnect");
  EXPECT_FALSE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  // The test still holds the connection object after the disconnect, so the object itself must
  // report the closed state as well as the device.
  EXPECT_FALSE(dyn::truthy(dyn::call_method(conn, "is_connected")));
}

TEST(Manager, AliasesAndConnectionsByName) {
  Value r1 = make_device("r1", "frr", "frr");
  // `via` picks the settings block and `alias` the name it is stored under, so block "cli" ends up
  // as attribute "vty" and no "cli" attribute appears.
  connect(r1, {{"alias", Value("vty")}, {"via", Value("cli")}});
  EXPECT_TRUE(dyn::hasattr(r1, "vty"));
  EXPECT_FALSE(dyn::hasattr(r1, "cli"));
  EXPECT_TRUE(dyn::truthy(dyn::call_method(r1, "is_connected", {}, {{"alias", Value("vty")}})));
  // Without an alias the question is about the default one, which make_device sets to "cli"; the
  // open "vty" connection does not count.
  EXPECT_FALSE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  // With no connection under the default alias, the services reach the one there is.
  EXPECT_TRUE(dyn::getattr(r1, "execute").is(dyn::getattr(dyn::getattr(r1, "vty"), "execute")));
  dyn::call_method(r1, "disconnect", {}, {{"alias", Value("vty")}});
  EXPECT_FALSE(dyn::truthy(dyn::call_method(r1, "is_connected", {}, {{"alias", Value("vty")}})));
}

TEST(Manager, ServiceSettingsAreAttributes) {
  Value r1 = make_device("r1", "frr", "frr");
  // Services exist only through a connection, so before connect the lookup fails as for any
  // missing attribute.
  EXPECT_THROW(dyn::getattr(r1, "execute"), dyn::AttributeError);
  connect(r1);
  Value execute = dyn::getattr(r1, "execute");
  // The family's rejection texts are there from the start.
  EXPECT_EQ(dyn::repr(dyn::getattr(execute, "error_pattern")),
            "['% Unknown command', '% Command incomplete', '% Ambiguous command', "
            "'% VRF \\\\S+ not found', \"% Can't find interface\"]");
  dyn::setattr(execute, "timeout", Value(5));
  // A fresh lookup through the device sees the 5, so the setting lives on the shared service
  // object and not on a copy.
  EXPECT_EQ(dyn::repr(dyn::getattr(dyn::getattr(r1, "execute"), "timeout")), "5");
  // The assignment itself accepts a value of the wrong type; the TypeError comes when the service
  // is called.
  dyn::setattr(execute, "timeout", Value("soon"));
  EXPECT_THROW(dyn::call(execute, {Value("show version")}), dyn::TypeError);
}

TEST(Manager, MissingSettingsAreConnectionErrors) {
  register_all();
  // Built from a name alone, with no connections argument, so there is no block to connect with.
  Value bare = dyn::call(Value(tolvar::topology::Device::class_object()->self()), {Value("R9")});
  try {
    connect(bare);
    // FAIL returns from the test, so reaching it cannot be mistaken for the expected exception.
    FAIL() << "connected";
  } catch (const trasko::ConnectionError& e) {
    EXPECT_NE(e.text().find("device 'R9'"), std::string::npos) << e.text();
  }
  Value r1 = make_device("r1", "frr", "frr");
  try {
    connect(r1, {{"via", Value("mgmt")}});
    FAIL() << "connected";
  } catch (const trasko::ConnectionError& e) {
    // The mapping from make_device has only "cli" and "defaults", so the error must name the block
    // that was asked for.
    EXPECT_NE(e.text().find("connection 'mgmt'"), std::string::npos) << e.text();
  }
}

TEST(Manager, ModulesExposeTheLayer) {
  register_all();
  Value errors = Value(dyn::import_module("trasko.core.errors"));
  EXPECT_TRUE(
      dyn::getattr(errors, "SubCommandFailure").is(trasko::SubCommandFailure::class_object()->self()));
  EXPECT_TRUE(dyn::hasattr(errors, "ConnectionError"));
  EXPECT_TRUE(dyn::hasattr(errors, "SubCommandTimeout"));
  EXPECT_TRUE(dyn::hasattr(Value(dyn::import_module("trasko.connection")), "Connection"));
  EXPECT_TRUE(dyn::hasattr(Value(dyn::import_module("trasko.dialog")), "Dialog"));
}

// One settings block with the exact argument vector it must give; `name` only labels a failure.
struct ArgvCase {
  const char* name;
  const char* block_yaml;
  std::vector<std::string> argv;
};

TEST(ConnectionArgv, FromTheSettingsBlock) {
  register_all();
  Value creds = credentials("pw", "en");
  for (const ArgvCase& c : std::vector<ArgvCase>{
           {"command", "{command: [ip, netns, exec, r1, vtysh]}", {"ip", "netns", "exec", "r1", "vtysh"}},
           {"telnet", "{protocol: telnet, ip: 192.0.2.1, port: 2001}", {"telnet", "192.0.2.1", "2001"}},
           {"ssh",
            "{protocol: ssh, ip: 192.0.2.1, port: 2222, known_hosts: /tmp/kh}",
            {"ssh", "-tt", "-p", "2222", "-o", "StrictHostKeyChecking=yes", "-o",
             "UserKnownHostsFile=/tmp/kh", "-o", "NumberOfPasswordPrompts=1", "admin@192.0.2.1"}},
           {"ssh lab",
            "{protocol: ssh, ip: 192.0.2.1, host_key_check: false, ssh_options: [-o, LogLevel=ERROR]}",
            {"ssh", "-tt", "-p", "22", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
             "-o", "NumberOfPasswordPrompts=1", "-o", "LogLevel=ERROR", "admin@192.0.2.1"}},
       }) {
    EXPECT_EQ(trasko::connection_argv(dyn::yaml::safe_load(c.block_yaml), creds, "x"), c.argv) << c.name;
  }
  // Values that would read as options never reach the client.
  for (const char* bad : {"{protocol: ssh, ip: -oProxyCommand=x}", "{protocol: telnet, ip: h, port: -x}",
                          "{protocol: ftp, ip: h}", "{port: 22}", "{command: vtysh}"}) {
    // The last three blocks fail for other reasons: a protocol with no client here, neither a
    // protocol nor a command, and a command given as plain text instead of a list.
    EXPECT_THROW(trasko::connection_argv(dyn::yaml::safe_load(bad), creds, "x"), trasko::ConnectionError)
        << bad;
  }
}

}  // namespace
