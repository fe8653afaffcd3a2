// The connection steps against simulated devices: connect (both modes give the same summary),
// management interfaces, failures with every device's real outcome, disconnect per context, and
// the error patterns and time limits given to a connection.
#include <gtest/gtest.h>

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
