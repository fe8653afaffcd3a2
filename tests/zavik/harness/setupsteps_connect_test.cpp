// The connection steps against simulated devices: connect (both modes give the same summary; in
// parallel the logins run at once), connection pools, management interfaces, failures with every
// device's real outcome, disconnect per context, and the error patterns and time limits given to
// a connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "error_text.hpp"
#include "tolvar/connections/pool.hpp"
#include "zavik/harness/setupsteps_fixture.hpp"

namespace {

using dyn::Value;

class ConnectSteps : public SetupStepsTest {
 protected:
  // R2 (a router whose connection carries its address), R1 (FRR, no address) and T1 (a traffic
  // generator, never connected), listed in that order.
  void lab() {
    load_testbed(sim_device("R2", router_profile("R2"), ", ip: 192.0.2.1") + frr_device("R1") +
                 tgn_device("T1"));
    make_script("devices: {R2: {}, R1: {}, T1: {}}");
  }
};

TEST_F(ConnectSteps, ConnectAndDisconnectReportEveryDeviceInEitherMode) {
  for (bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel" : "in turn");
    lab();
    StepOutcome connected = run("connect", setup_, {{"steps", Value()}, {"parallel", Value(parallel)}});
    EXPECT_EQ(connected.verdict, "passed") << connected.reason;
    EXPECT_EQ(box("Connection Summary"), golden("connection_summary.txt"));
    for (const char* line :
         {"Connect to all the devices described in the 'Mapping Datafile' and 'Testbed file': R2, R1",
          "This subsection is not supported for TGN device 'T1'",
          "For more information visit Zavik connection section documentation: "
          "https://docs.example/harness/user/gettingstarted.html#set-up\n",
          "Device 'R2' management interface is 'GigabitEthernet0/0'",
          "Device 'R1' does not have a management interface configured which could be found",
          "\nInformation about devices and connections can be found in the Testbed file and Mapping "
          "datafile"})
      EXPECT_TRUE(was_logged(line)) << line;
    EXPECT_EQ(dyn::repr(dyn::getattr(device("R2"), "mapping")), "{'cli': 'cli'}");
    EXPECT_TRUE(dyn::truthy(dyn::call_method(device("R1"), "is_connected")));

    StepOutcome closed = run("disconnect", cleanup_, {{"steps", Value()}});
    EXPECT_EQ(closed.verdict, "passed");
    EXPECT_EQ(box("Disconnection Summary"), golden("disconnection_summary.txt"));
    EXPECT_FALSE(dyn::truthy(dyn::call_method(device("R1"), "is_connected")));
    capture_->clear();
  }
}

// A: a device whose login completes only once B's has received its password (it waits at most
// ten seconds, then refuses); B: a device that logs in at once. Both then serve the FRR shell. The
// scripts are written in `gate_dir`, where B leaves its mark.
std::string gated_device(const std::string& name, const std::filesystem::path& gate_dir, bool waits) {
  std::string script = (gate_dir / (name + ".sh")).string();
  std::ofstream(script) << (waits ? R"(printf 'Password: '; read pw; n=0
while [ ! -e "$1/B.in" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done
[ -e "$1/B.in" ] || { echo '% Authentication failed'; exit 0; }
exec "$2" "$3" --hostname "$4"
)"
                                  : R"(printf 'Password: '; read pw; : > "$1/B.in"
exec "$2" "$3" --hostname "$4"
)");
  return "  " + name + ":\n    os: frr\n    type: router\n    connections:\n      cli: {command: [sh, " +
         script + ", " + gate_dir.string() + ", " + DEVSIM_PROGRAM + ", " + DEVSIM_PROFILES + "/frr.yaml, " +
         name + "]}\n";
}

TEST_F(ConnectSteps, InParallelTheLoginsRunAtOnce) {
  for (bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel" : "in turn");
    std::filesystem::path gate = dir_ / (parallel ? "gate-parallel" : "gate-in-turn");
    std::filesystem::create_directories(gate);
    load_testbed(gated_device("A", gate, true) + gated_device("B", gate, false),
                 "  credentials: {default: {password: lab}}\n");
    make_script("devices: {A: {}, B: {}}");
    StepOutcome out = run("connect", setup_, {{"steps", Value()}, {"parallel", Value(parallel)}});
    if (parallel) {
      EXPECT_EQ(out.verdict, "passed") << out.reason;
      EXPECT_TRUE(dyn::truthy(dyn::call_method(device("A"), "is_connected")));
    } else {
      // One after another, A's login waits for a login that has not begun.
      EXPECT_EQ(out.verdict, "errored");
      EXPECT_EQ(out.reason, "Failed to establish connection to A. Please check summary table for details");
    }
    EXPECT_TRUE(dyn::truthy(dyn::call_method(device("B"), "is_connected")));
    run("disconnect", cleanup_, {{"steps", Value()}});
  }
}

TEST_F(ConnectSteps, APoolSizeOpensAConnectionPool) {
  for (bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel" : "in turn");
    load_testbed(frr_device("R1") + frr_device("R2"));
    make_script("devices: {R1: {pool_size: 2, mapping: {cli: cli}}, R2: {}}");
    StepOutcome out = run("connect", setup_, {{"steps", Value()}, {"parallel", Value(parallel)}});
    ASSERT_EQ(out.verdict, "passed") << out.reason;
    std::string summary = box("Connection Summary");
    EXPECT_NE(summary.find("Connected with alias 'cli' using connection 'cli' with '2' connection pool"),
              std::string::npos)
        << summary;
    // A plain connection has no such ending.
    EXPECT_NE(summary.find("Connected with alias 'cli' using connection 'cli'          "), std::string::npos)
        << summary;
    Value pool = dyn::getattr(device("R1"), "cli");
    ASSERT_NE(pool.as<tolvar::connections::ConnectionPool>(), nullptr) << dyn::repr(pool);
    EXPECT_EQ(dyn::len(dyn::getattr(pool, "connections")), 2u);
    // A session lent by the pool parses; the device's own services still run.
    Value allocation = dyn::call_method(pool, "allocate");
    Value lent = dyn::call_method(allocation, "__enter__");
    EXPECT_NE(dyn::str(dyn::call_method(lent, "execute", {Value("show version")})).find("FRRouting"),
              std::string::npos);
    dyn::call_method(allocation, "__exit__", {Value(), Value(), Value()});
    EXPECT_NE(dyn::str(dyn::call_method(device("R1"), "execute", {Value("show version")})).find("FRRouting"),
              std::string::npos);
    EXPECT_EQ(dyn::repr(dyn::getattr(device("R1"), "mapping")), "{'cli': 'cli'}");

    EXPECT_EQ(run("disconnect", cleanup_, {{"steps", Value()}}).verdict, "passed");
    EXPECT_FALSE(dyn::truthy(dyn::call_method(pool, "is_connected")));
    for (const Value& c : dyn::iterate(dyn::getattr(pool, "connections")))
      EXPECT_FALSE(dyn::truthy(dyn::call_method(c, "is_connected")));
    capture_->clear();
  }
}

TEST_F(ConnectSteps, TheConnectorRefusesAPoolSizeOfTheWrongKind) {
  load_testbed(frr_device("R1"));
  Value connect_device = dyn::getattr(Value(dyn::import_module("zavik.harness.utils")), "connect_device");
  for (auto [size, error] : std::vector<std::pair<Value, std::string>>{
           {Value("2"), "TypeError: 'pool_size' must be an int, not 'str'"},
           {Value(true), "TypeError: 'pool_size' must be an int, not 'bool'"},
           {Value(0), "ValueError: 'pool_size' must be from 1 to 256, not 0"}}) {
    EXPECT_EQ(error_text([&] {
                dyn::call(connect_device, {device("R1"), size, Value(dyn::Dict::make())});
              }),
              error);
  }
  // Without a pool, the device's default connection as "cli".
  auto record = dyn::Dict::make();
  dyn::call(connect_device, {device("R1"), Value(), Value(record)});
  EXPECT_EQ(dyn::repr(record->get(Value("connected"))), "[('cli', 'cli', None)]");
}

TEST_F(ConnectSteps, FailuresNameTheFirstAndShowWhatBecameOfEveryDevice) {
  load_testbed(sim_device("R3", "/nonexistent/profile.yaml") + frr_device("R1") +
               sim_device("R2", "/nonexistent/other.yaml"));
  make_script("devices: {R3: {}, R1: {}, R2: {}}");
  StepOutcome out = run("connect", setup_, {{"steps", Value()}});
  EXPECT_EQ(out.verdict, "errored");
  EXPECT_EQ(out.reason, "Failed to establish connection to R3. Please check summary table for details");
  EXPECT_EQ(dyn::repr(out.goto_), "['common_cleanup']");
  std::string summary = box("Connection Summary");
  // Every device was tried: the other failure and the device that did connect are shown as such.
  EXPECT_EQ(summary.find("Didn't try"), std::string::npos);
  EXPECT_NE(summary.find("* Summary for device: R2"), std::string::npos);
  EXPECT_NE(summary.find("Connected with alias 'cli' using connection 'cli'"), std::string::npos);
  std::size_t failures = 0;
  for (std::size_t at = summary.find("Failed to establish connection, "); at != std::string::npos;
       at = summary.find("Failed to establish connection, ", at + 1))
    ++failures;
  EXPECT_EQ(failures, 2u) << summary;
}

TEST_F(ConnectSteps, AnErrorAfterTheConnectionFailsTheDeviceToo) {
  // No management-interface service answers for this operating system: the lookup fails once the
  // device is connected, and the device is reported failed rather than passed over in silence.
  load_testbed(frr_device("R1") +
               "  R2:\n    os: nosuch\n    type: router\n    connections:\n      cli: {command: [" +
               DEVSIM_PROGRAM + ", " + router_profile("R2") + "], ip: 192.0.2.1}\n");
  make_script("devices: {R1: {}, R2: {}}");
  StepOutcome out = run("connect", setup_, {{"steps", Value()}});
  EXPECT_EQ(out.verdict, "errored");
  EXPECT_EQ(out.reason, "Failed to establish connection to R2. Please check summary table for details");
  EXPECT_TRUE(summary_mentions("Connected with alias 'cli' using connection 'cli'"));
}

TEST_F(ConnectSteps, ErrorPatternsAndTimeLimitsGoToTheTarget) {
  load_testbed(frr_device("R1") + "    custom: {configure_timeout: 77}\n");
  make_script("devices: {R1: {}}");
  ASSERT_EQ(run("connect", setup_, {{"steps", Value()}}).verdict, "passed");
  Value r1 = device("R1");
  Value fn = dyn::getattr(Value(dyn::import_module("zavik.harness.setupsteps")), "_error_patterns");
  auto patterns = [&](const Value& target, const char* service) {
    return dyn::len(dyn::getattr(dyn::getattr(target, service), "error_pattern"));
  };
  std::size_t before = patterns(r1, "execute");
  Value execute_timeout = dyn::getattr(dyn::getattr(r1, "execute"), "timeout");
  dyn::call(fn, {r1});
  dyn::call(fn, {r1, Value()});
  // Appended again on every call, never deduplicated; only the time limit the device names changes.
  EXPECT_EQ(patterns(r1, "execute"), before + 32);
  EXPECT_EQ(dyn::getattr(dyn::getattr(r1, "configure"), "timeout"), Value(77));
  EXPECT_EQ(dyn::getattr(dyn::getattr(r1, "execute"), "timeout"), execute_timeout);
  EXPECT_EQ(dyn::str(dyn::getitem(dyn::getattr(dyn::getattr(r1, "execute"), "error_pattern"), Value(-1))),
            "% OSPF: Please enable segment-routing globally");
  // A rejected command now fails the call.
  EXPECT_THROW(dyn::call_method(r1, "execute", {Value("show foo")}), dyn::Exception);
}

}  // namespace
