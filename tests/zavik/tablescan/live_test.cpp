// The parser generator on devices reached through real sessions: the device simulator serving
// captured FRR and Linux outputs, and the FRR lab's routers (needs root and FRR, and the lab's
// namespaces free; the test says when it skips).
#include <gtest/gtest.h>

#include <optional>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/frr_lab.hpp"
#include "zavik/libs/ops/simulated_devices.hpp"
#include "zavik/modules.hpp"
#include "zavik/tablescan/_tablescan.hpp"
#include "zavik/tablescan/fixtures.hpp"

using namespace dyn;
using namespace zavik::tablescan;
using namespace tablescan_test;

namespace {

// The output the cache keeps for a device and command: the very text object, so that a test can
// tell a new run of the command from a reuse of the kept output.
const Str* kept_output(const Value& device, const std::string& command) {
  // The pointer is borrowed from the cache entry and serves just for comparison: the same address
  // means the kept object was reused. Null says that nothing is kept for this command.
  const Value* v = CmdCache::cached(getattr(device, "name"), command);
  return v ? v->str_ref().get() : nullptr;
}

// The initializer of a local static runs once in the process, so both fixtures can call this from
// SetUp without registering the markup again. The front end is imported before extend_markup is
// used.
void register_markup() {
  static bool done = [] {
    import_module("zavik.tablescan");
    extend_markup(Value(markup("frr_interface")));
    extend_markup(Value(markup("frr_ospf_neighbor")));
    return true;
  }();
  (void)done;
}

class TablescanSimulated : public SimulatedDevices {
 protected:
  // The base sets up the simulator first. The cache entry is dropped last, so that the first check
  // of a test has to run its command on the simulated router.
  void SetUp() override {
    SimulatedDevices::SetUp();
    register_markup();
    // Other tests of the process may have kept outputs for a device of this name.
    CmdCache::cache().erase(Value("R1"));
  }
};

TEST_F(TablescanSimulated, OsOfASimulatedRouterFollowsItsConnection) {
  // device() hands out a router that is not connected yet, hence the unknown OS. The other tests
  // use simulated() and run commands on it straight away.
  Value r1 = device("frr");
  EXPECT_EQ(get_os_type(r1), Value("unknown"));
  call_method(r1, "connect", {}, {{"log_stdout", Value(false)}});
  EXPECT_EQ(get_os_type(r1), Value("frr"));
  // Naming the connection gives the same answer as leaving the alias out.
  EXPECT_EQ(get_os_type(r1, Value("cli")), Value("frr"));
  call_method(r1, "disconnect");
  EXPECT_EQ(get_os_type(r1), Value("unknown"));
}

TEST_F(TablescanSimulated, CheckerRunsTheCommandOnceThenAfterEachFailure) {
  Value r1 = simulated("frr");
  // The checkers built here share device and command and differ only in the expected MTU, so they
  // also share one kept output.
  auto check = [&](const char* mtu) {
    return oper_check::make({r1, Value("show interface"), pairs({{"intf.name", "eth1"}, {"intf.mtu", mtu}})});
  };
  auto good = check("1500");
  {
    // The logger must receive exactly one message during the first passing run.
    logging::CaptureLogs logs("zavik.tablescan._tablescan");
    EXPECT_TRUE(good->parse());
    EXPECT_EQ(logs.messages().size(), 1u);
  }
  const Str* first = kept_output(r1, "show interface");
  ASSERT_NE(first, nullptr);
  // A passing check leaves no request for a refresh, so parsing again works on the very same text
  // object.
  EXPECT_TRUE(good->parse());
  EXPECT_EQ(kept_output(r1, "show interface"), first) << "the kept output was parsed again";

  auto bad = check("9000");
  EXPECT_FALSE(bad->parse());
  // The first failing run still parsed the output fetched for the other checker. Failing only
  // marks this checker, and the command runs again at its next parse().
  EXPECT_EQ(kept_output(r1, "show interface"), first);
  EXPECT_FALSE(bad->parse());
  EXPECT_NE(kept_output(r1, "show interface"), first) << "a failed run fetches the output again";
  // After a failure, text() gives the output back under a heading with node and command, and puts
  // the findings on the lines they belong to.
  std::string text = bad->text();
  EXPECT_NE(text.find("Node: R1, Show command: show interface\n"), std::string::npos) << text;
  // The remark follows 80 characters: the line with its blank takes 40 of them and the padding the
  // other 40.
  EXPECT_NE(text.find("  index 3 metric 0 mtu 1500 speed 10000 " + std::string(40, ' ') +
                      "<=== Attribute intf.mtu has value '1500' (expected '9000')\n"),
            std::string::npos)
      << text;
}

TEST_F(TablescanSimulated, TablesOfASimulatedRouterAndHost) {
  Value r1 = simulated("frr");
  oper_fill_tabular::Options brief;
  brief.device = r1;
  brief.show_command = Value("show interface brief");
  brief.header_fields = list({"Interface", "Status", "VRF", "Addresses"});
  // Drops the row of dashes below the headings, which would otherwise be read as an entry.
  brief.skip_line = Value("^-+\\s");
  // Two index columns nest the entries: column 2 is the VRF and column 0 the interface, so the row
  // is found under 'red' and then 'red0'.
  brief.index = list({2, 0});
  auto interfaces = oper_fill_tabular::make(brief);
  EXPECT_EQ(repr(getitem(getitem(interfaces->entries(), Value("red")), Value("red0"))),
            "{'Interface': 'red0', 'Status': 'up', 'VRF': 'red', 'Addresses': '203.0.113.193/28'}");

  Value h1 = simulated("linux");
  oper_fill_tabular::Options df;
  df.device = h1;
  df.show_command = Value("df -P");
  // "Mounted on" is one heading although it holds a blank; the headings are passed as a list, so
  // its words stay together.
  df.header_fields = list({"Filesystem", "1024-blocks", "Used", "Available", "Capacity", "Mounted on"});
  df.right_justified = Value(true);
  // A single number gives one level of keys, here column 5, the mount point.
  df.index = Value(5);
  auto mounts = oper_fill_tabular::make(df);
  EXPECT_EQ(repr(Value(List::make(mounts->entries().as<Dict>()->keys()))), "['/', '/dev', '/dev/shm']");
  EXPECT_EQ(getitem(getitem(mounts->entries(), Value("/")), Value("Capacity")), Value("37%"));
}

// --- The FRR lab ------------------------------------------------------------------------------------

class FrrLabTablescan : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip has to come before the steps that need root or FRR. GTEST_SKIP leaves SetUp at
    // once, so lab_ stays empty and testbed_ None.
    if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    register_markup();
    lab_.emplace("zavik-lab-tablescan");
    // A failed start leaves SetUp here as well, before a testbed is made from a lab that is not
    // up.
    ASSERT_TRUE(lab_->up()) << "scripts/lab up failed";
    testbed_ = zavik::conf::Zavik::init(Value(lab_->testbed()));
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed start, when testbed_ is still None and there is
    // nothing to disconnect.
    if (!testbed_.is_none())
      for (const Value& name : iterate(getattr(testbed_, "devices")))
        call_method(getattr(getitem(getattr(testbed_, "devices"), name), "connectionmgr"), "disconnect_all");
  }
  Value device(const char* name) { return getitem(getattr(testbed_, "devices"), Value(name)); }

  // Members are destroyed in reverse order: the testbed goes first, then the lab, and the warning
  // filters changed in SetUp are restored last.
  dyn::warnings::catch_warnings filters_restored_;
  // Optional, because building the lab has to wait until SetUp knows that it can run.
  std::optional<FrrLab> lab_;
  Value testbed_;
};

TEST_F(FrrLabTablescan, CheckersAndTablesOnARealRouter) {
  Value r1 = device("r1");
  EXPECT_EQ(get_os_type(r1), Value("unknown"));
  // The session has to be open before the checkers run commands; until then the OS is unknown, as
  // the line above checks.
  call_method(r1, "connect", {}, {{"log_stdout", Value(false)}});
  EXPECT_EQ(get_os_type(r1), Value("frr"));

  // The router's interface as the lab configures it.
  auto eth0 = oper_check::make(
      {r1, tuple({"show_interface", list({"eth0"}), dict({})}),
       pairs({{"intf.name", "eth0"}, {"intf.admin", "up"}, {"intf.ipv4", "192.0.2.1/26"}}), Value(true)});
  EXPECT_TRUE(eth0->parse()) << eth0->text();
  // The name is right and the address is not, so the section of lo is found and the remark stands
  // at its address line.
  auto wrong = oper_check::make(
      {r1, Value("show interface"), pairs({{"intf.name", "lo"}, {"intf.ipv4", "198.51.100.9/32"}})});
  EXPECT_FALSE(wrong->parse());
  std::string text = wrong->text();
  EXPECT_NE(text.find("<=== Attribute intf.ipv4 has value '198.51.100.1/32' (expected '198.51.100.9/32')\n"),
            std::string::npos)
      << text;

  // OSPF: the kept output is reused while checks pass, and fetched again after a failure (the dead
  // timer moves, so a new run of the command gives another text).
  auto full = oper_check::make({r1, Value("show ip ospf neighbor"),
                                pairs({{"ospf.neighbor_id", "198.51.100.2"},
                                       {"ospf.state", "Full/-"},
                                       {"ospf.interface", "eth0:192.0.2.1"}})});
  EXPECT_TRUE(full->parse()) << full->text();
  // Remembers the text object of the first run, to compare with after later ones.
  const Str* kept = kept_output(r1, "show ip ospf neighbor");
  EXPECT_TRUE(full->parse());
  EXPECT_EQ(kept_output(r1, "show ip ospf neighbor"), kept);
  // The neighbour is Full, so the comparison with Down fails, and the negation in the last
  // argument turns that into a pass.
  auto down = oper_check::make({r1, Value("show ip ospf neighbor"),
                                pairs({{"ospf.neighbor_id", "198.51.100.2"}, {"ospf.state", "Down"}}),
                                Value(false), Value(true)});
  EXPECT_TRUE(down->parse()) << "not down: the negated check passes";
  // The refresh follows the comparison and not the negated answer: the check passed, yet the
  // output will be fetched again.
  EXPECT_EQ(down->refresh_cache, Value(true));
  ::usleep(20000);
  // This run fetches the output before parsing it, and the negated check must hold for the new
  // text too.
  EXPECT_TRUE(down->parse());
  EXPECT_NE(kept_output(r1, "show ip ospf neighbor"), kept);

  oper_fill_tabular::Options neighbours;
  neighbours.device = r1;
  // This is a command tag that came with the markup, not literal text; it is resolved for the
  // router's OS before it is sent.
  neighbours.show_command = Value("show_ospf_neighbor");
  neighbours.header_fields = list({"Neighbor ID", "Pri", "State", "Up Time", "Dead Time", "Address",
                                   "Interface", "RXmtL", "RqstL", "DBsmL"});
  neighbours.index = Value(6);
  auto table = oper_fill_tabular::make(neighbours);
  EXPECT_EQ(getitem(getitem(table->entries(), Value("eth0:192.0.2.1")), Value("Address")),
            Value("192.0.2.2"));

  // The Linux side of the router's namespace.
  Value host = device("r1-host");
  // The host is a device with a session of its own and is connected separately from the router.
  call_method(host, "connect", {}, {{"log_stdout", Value(false)}});
  oper_fill_tabular::Options routes;
  routes.device = host;
  routes.show_command = Value("route -n");
  routes.header_fields =
      list({"Destination", "Gateway", "Genmask", "Flags", "Metric", "Ref", "Use", "Iface"});
  routes.index = list({0, 1});
  auto kernel = oper_fill_tabular::make(routes);
  EXPECT_EQ(
      getitem(getitem(getitem(kernel->entries(), Value("198.51.100.2")), Value("192.0.2.2")), Value("Flags")),
      Value("UGH"))
      << repr(kernel->entries());
}

}  // namespace
