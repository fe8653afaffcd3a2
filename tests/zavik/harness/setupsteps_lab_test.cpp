// The common steps on real FRR routers (the lab; needs root): the configuration file, fetched from
// the test TFTP server, reaches vtysh as FRR accepts it; a line added between the snapshots shows
// as "+line" in the router's block and fails the cleanup check.
#include <gtest/gtest.h>

#include "zavik/frr_lab.hpp"
#include "zavik/harness/setupsteps_fixture.hpp"

namespace {

using dyn::Value;

// Drives one router session through the whole life of a test script: connect, configure and
// check_config run with the setup section, then check_post_config and disconnect with the cleanup
// section. The order matters, since each step relies on what an earlier one left behind, such as
// the open connection or the `configs` parameter. Without the lab or the TFTP server the test is
// skipped rather than failed.
TEST_F(SetupStepsTest, FrrLabStepsConfigureSnapshotAndCompare) {
  if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = peers::Tftpd::unavailable(); !why.empty()) GTEST_SKIP() << why;
  FrrLab lab("zavik-steps-lab");
  ASSERT_TRUE(lab.up());
  peers::Tftpd tftpd;
  tftpd.add("r1.cfg", "ip prefix-list ZAVIK-STEPS seq 5 permit 192.0.2.0/24\n");
  tftpd.add("r1-more.cfg", "ip prefix-list ZAVIK-STEPS seq 10 permit 203.0.113.0/24\n");
  std::string text = dyn::read_file(lab.testbed());
  std::string head = "testbed:\n  name: lab\n";
  // The lab's testbed text must contain these two lines exactly: otherwise find gives npos and
  // replace throws std::out_of_range. The servers block goes in right after them, at the
  // indentation of `name`.
  text.replace(text.find(head), head.size(),
               head + "  servers:\n    tftp: {address: '" + tftpd.address() + "'}\n");
  std::string path = (dir_ / "lab.yaml").string();
  std::ofstream(path) << text;
  zavik::conf::Zavik::init(Value(path));
  make_script("devices: {r1: {mapping: {cli: vty}}}", "devices: {r1: {1: {config: r1.cfg}}}");

  ASSERT_EQ(run("connect", setup_, {{"steps", Value()}}).verdict, "passed");
  StepOutcome configured = run("configure", setup_, {{"steps", Value()}});
  ASSERT_EQ(configured.verdict, "passed") << configured.reason;
  EXPECT_NE(dyn::str(dyn::call_method(device("r1"), "execute", {Value("show running-config")}))
                .find("ip prefix-list ZAVIK-STEPS seq 5 permit 192.0.2.0/24"),
            std::string::npos);
  ASSERT_EQ(run("check_config", setup_, {{"testscript", script_}, {"steps", Value()}}).verdict, "passed");

  // Applied after check_config took its snapshot, so seq 5 is on both sides of the comparison and
  // seq 10 on the later side only, which is why it shows with a plus sign.
  dyn::setattr(script_, "config_data", dyn::yaml::safe_load("devices: {r1: {1: {config: r1-more.cfg}}}"));
  ASSERT_EQ(run("configure", setup_, {{"steps", Value()}}).verdict, "passed");
  StepOutcome compared =
      run("check_post_config", cleanup_,
          {{"testscript", script_}, {"steps", Value()}, {"configs", parameter("configs")}});
  EXPECT_EQ(compared.verdict, "failed");
  std::string box_text = box("Check Post configuration Summary");
  EXPECT_NE(box_text.find("| +ip prefix-list ZAVIK-STEPS seq 10 permit 203.0.113.0/24"), std::string::npos)
      << box_text;
  EXPECT_EQ(run("disconnect", cleanup_, {{"steps", Value()}}).verdict, "passed");
  EXPECT_TRUE(summary_mentions("Disconnected with alias 'cli'"));
}

}  // namespace
