// The configuration steps against simulated routers and a real TFTP server: file-server choice,
// copy entries in device and entry order, rounds with their settle times, refused copies, the
// failures before any copy, and the debug plug-in copied, then deleted after its confirmation (and
// the deletion the device refuses).
#include <gtest/gtest.h>

#include "zavik/harness/setupsteps_fixture.hpp"
#include "zavik/utils/summary.hpp"

namespace {

using dyn::Value;

// Drives the configure and delete_plugin steps on simulated routers and judges them by verdict,
// summary box, log, recorded settle times and the routers' own running configuration. SetUp starts
// the file server first, because the testbed text carries its address. A test then calls lab to
// load the testbed and connect to build the script from config_ and open the sessions, and only
// after that runs a step. A test that needs another datafile therefore changes config_ before
// connect, while attributes such as debug_plugin are set on script_ after it.
class ConfigureSteps : public SetupStepsTest {
 protected:
  void SetUp() override {
    SetupStepsTest::SetUp();
    // A skip here also keeps the test body from running, so no test reaches the null tftpd_.
    if (std::string why = peers::Tftpd::unavailable(); !why.empty()) GTEST_SKIP() << why;
    tftpd_ = std::make_unique<peers::Tftpd>();
    // These paths are the ones config_ names, and each file holds different lines, so a running
    // configuration shows which files arrived and in what order.
    tftpd_->add("cfg/a.cfg", "ip route 0.0.0.0 0.0.0.0 192.0.2.254\n");
    tftpd_->add("cfg/b.cfg", "interface Loopback9\n description b\n");
    tftpd_->add("cfg/r10.cfg", "ip route 198.51.100.0 255.255.255.0 192.0.2.9\n");
  }
  // The name is only the key in the testbed: whatever it is, the address is that of the running
  // TFTP server. The password is there so that a test can look for it in the log.
  std::string servers(const std::string& name = "tftp") const {
    return "  servers:\n    " + name + ": {address: '" + tftpd_->address() +
           "', username: lab, password: s3cr3t-file-server}\n";
  }
  // R2 and R10 (routers) and T1 (a traffic generator) with the given profile extras.
  void lab(const std::string& r2_store = "") {
    // Only R2 takes the extra profile text, so a test can make R2 refuse a copy while R10 stays as
    // it is.
    load_testbed(sim_device("R2", router_profile("R2", r2_store)) + sim_device("R10", router_profile("R10")) +
                     tgn_device("T1"),
                 servers());
  }
  // The assertion leaves only this helper when it fails; the calling test goes on.
  void connect(const std::string& mapping) {
    make_script(mapping, config_);
    ASSERT_EQ(run("connect", setup_, {{"steps", Value()}}).verdict, "passed");
  }
  // Asks the router itself, so a test sees what was really applied and not just what the step
  // reported.
  std::string running(const char* name) {
    return dyn::str(dyn::call_method(device(name), "execute", {Value("show running-config")}));
  }

  std::unique_ptr<peers::Tftpd> tftpd_;
  // R2 stands before R10 and its entry 2 before its entry 1, so the expected order cannot come
  // from the order of the text. T1 has an entry although it is a traffic generator, to show that
  // it gets no configuration.
  std::string config_ = R"(
devices:
  R2: {2: {config: cfg/b.cfg}, 1: {config: cfg/a.cfg, sleep: 3}}
  R10: {1: {config: cfg/r10.cfg, sleep: 0}}
  T1: {1: {config: cfg/a.cfg}}
sleep: 2
)";
};

TEST_F(ConfigureSteps, CopiesInDeviceAndEntryOrderThenSettles) {
  lab();
  connect("devices: {R2: {}, R10: {}, T1: {}}");
  StepOutcome out = run("configure", setup_, {{"steps", Value()}});
  ASSERT_EQ(out.verdict, "passed") << out.reason;
  EXPECT_EQ(box("Configuration Summary"), golden("configuration_summary.txt"));
  // R10 sorts before R2 as text; R2's entry 1 is applied before its entry 2.
  EXPECT_NE(running("R2").find(
                "hostname R2\nip route 0.0.0.0 0.0.0.0 192.0.2.254\ninterface Loopback9\n description b"),
            std::string::npos);
  EXPECT_NE(running("R10").find("ip route 198.51.100.0"), std::string::npos);
  std::string source = "tftp://" + tftpd_->address() + "/cfg/";
  // The logged source is the full URL, built from the server's address and the path in the
  // datafile.
  for (std::string line :
       {"Applying '" + source + "r10.cfg' on 'R10'", "Applying '" + source + "a.cfg' on 'R2'"})
    EXPECT_TRUE(was_logged(line)) << line;
  EXPECT_TRUE(
      was_logged("Sleeping for the '3' seconds , the longest provided in the config datafile per "
                 "configuration file"));
  EXPECT_TRUE(
      was_logged("Sleeping for '2' seconds to make sure the configuration is stable. Sleeping time can be "
                 "adjusted in the configuration datafile"));
  EXPECT_TRUE(was_logged("Configuration applied on the following devices: R10, R2"));
  // Round 1 settles 3 seconds (its longest), round 2 none, then the datafile's 2.
  EXPECT_EQ(slept_, (std::vector<double>{3, 2}));
  // The file server's settings reach the devices; its password never reaches the log.
  EXPECT_EQ(dyn::str(dyn::getitem(dyn::getattr(device("R2"), "filetransfer_attributes"), Value("protocol"))),
            "tftp");
  // T1 is mapped and has an entry, yet the step leaves it without file server settings.
  EXPECT_FALSE(dyn::hasattr(device("T1"), "filetransfer_attributes"));
  for (const std::string& m : logged()) EXPECT_EQ(m.find("s3cr3t"), std::string::npos) << m;
}

TEST_F(ConfigureSteps, ARefusedCopyFailsTheSetupAndGoesToTheCleanup) {
  // The doubled backslash leaves a backslash and an n in the profile, which YAML turns into a line
  // end inside the double quotes.
  lab("  refuse: \"%Error copying {source} (Permission denied)\\n\"\n");
  connect("devices: {R2: {}, R10: {}}");
  StepOutcome out = run("configure", setup_, {{"steps", Value()}});
  EXPECT_EQ(out.verdict, "failed");
  EXPECT_EQ(out.reason, "Issue while applying the configuration on the devices.");
  EXPECT_EQ(dyn::repr(out.goto_), "['common_cleanup']");
  // The message names both devices of the round, although only R2's profile was told to refuse.
  EXPECT_NE(box("Configuration Summary")
                .find("|     Failed in applying configuration(s) on one of the devices 'R10, R2'"),
            std::string::npos);
  // A failed round ends the step before any settling: neither the entry's 3 seconds nor the
  // datafile's 2 are slept.
  EXPECT_TRUE(slept_.empty());
}

TEST_F(ConfigureSteps, NoServerNothingToConfigureOrAnUnknownDevice) {
  // An empty servers field means a testbed without servers, an empty protocol leaves the script's
  // attribute unset, and an empty summary is not checked. The verdict "raised" stands for a step
  // that throws instead of returning an outcome.
  struct Case {
    std::string servers, config, protocol, verdict, reason, summary;
  };
  // An empty datafile is skipped with or without a server; a missing server is an error only once
  // a device has entries. The last row gets past the server check and so fails on R9, which the
  // testbed lacks.
  const std::vector<Case> cases{
      {"", "{}", "", "skipped", "No configuration to be applied on any device",
       "No configuration to apply on any device"},
      {"", "devices: {R2: {1: {config: a}}}", "", "errored",
       "To copy the configuration to the devices, a server must be provided in the testbed datafile. "
       "Supported "
       "types: tftp",
       "Can't proceed with configuration, Server info is missing from the testbed yaml file"},
      {"tftp", "{}", "", "skipped", "No configuration to be applied on any device", ""},
      {"tftp", "devices: {R2: {1: {config: a}}}", "scp", "errored",
       "\n'scp' protocol server must be provided in the testbed file",
       "'scp' protocol server is missing from the testbed file"},
      // Any server named in the testbed is accepted when asked for, whatever its name.
      {"scp", "devices: {R9: {1: {config: a}}}", "scp", "raised",
       "Couldn't configure 'R9' as it does notexists in the testbed file but is defined in the config "
       "datafile",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.servers + " / " + c.config);
    // Drops what earlier rows logged, so that a row cannot pass on their output.
    capture_->clear();
    load_testbed(sim_device("R2", router_profile("R2")), c.servers.empty() ? "" : servers(c.servers));
    config_ = c.config;
    connect("devices: {R2: {}}");
    if (!c.protocol.empty()) dyn::setattr(script_, "filetransfer_protocol", Value(c.protocol));
    if (c.verdict == "raised") {
      try {
        run("configure", setup_, {{"steps", Value()}});
        // Reached only if the step returns normally, which would otherwise go unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const dyn::Exception& e) {
        EXPECT_EQ(e.text(), c.reason);
      }
      continue;
    }
    StepOutcome out = run("configure", setup_, {{"steps", Value()}});
    EXPECT_EQ(out.verdict, c.verdict);
    EXPECT_EQ(out.reason, c.reason);
    if (!c.summary.empty()) {
      EXPECT_TRUE(summary_mentions(c.summary));
    }
    // Unlike a refused copy, none of these outcomes sends the job to the common cleanup.
    EXPECT_TRUE(out.goto_.is_none());
  }
}

TEST_F(ConfigureSteps, ADeviceWithoutEntriesIsConfiguredWithNothingToCheck) {
  lab();
  // R2 is listed but has no entries: this passes, whereas a datafile without devices is skipped.
  config_ = "devices: {R2: {}}";
  connect("devices: {R2: {}}");
  StepOutcome out = run("configure", setup_, {{"steps", Value()}});
  EXPECT_EQ(out.verdict, "passed") << out.reason;
  EXPECT_TRUE(summary_mentions("Successfully applied the following configuration(s) on device: R2"));
}

TEST_F(ConfigureSteps, TheDebugPluginIsCopiedThenDeletedAfterTheConfirmation) {
  tftpd_->add("plugin.bin", "plug-in");
  std::string plugin = (dir_ / "plugin.bin").string();
  std::ofstream(plugin) << "plug-in";
  lab();
  connect("devices: {R2: {}, R10: {}}");
  dyn::setattr(script_, "debug_plugin", Value(plugin));
  ASSERT_EQ(run("configure", setup_, {{"steps", Value()}}).verdict, "passed");
  // The local directory is dropped: only the file name is kept, behind "flash:".
  EXPECT_EQ(dyn::getattr(device("R2"), "debug_plugin"), Value("flash:plugin.bin"));
  StepOutcome out = run("delete_plugin", cleanup_, {{"testscript", script_}, {"steps", Value()}});
  EXPECT_EQ(out.verdict, "passed") << out.reason;
  EXPECT_TRUE(was_logged("Delete all the devices' debug plugins copied during the run"));
  // Without its confirmation answered, the deletion would have run into its time limit.

  // Run again, the step sends the deletion again: the devices no longer have the file, say so, and
  // the first of them in the testbed's order fails the step.
  out = run("delete_plugin", cleanup_, {{"testscript", script_}, {"steps", Value()}});
  EXPECT_EQ(out.verdict, "failed");
  // Copying takes R10 first, sorted as text; here R2 comes first because the testbed lists it
  // first.
  EXPECT_EQ(out.reason, "Unable to delete debug plugin from device R2");
  std::string said = dyn::str(dyn::getattr(out.from_exception, "output"));
  EXPECT_NE(said.find("%Error deleting flash:plugin.bin (No such file or directory)"), std::string::npos)
      << said;
}

TEST_F(ConfigureSteps, ServerChoiceWhenTheJobNamesNoProtocol) {
  load_testbed(
      sim_device("R2", router_profile("R2")),
      "  servers:\n    ftp: {address: 192.0.2.7}\n    tftp: {address: 192.0.2.8}\n    zz: {path: /x}\n");
  make_script("devices: {R2: {}}");
  // Calls the step's helper directly, with an empty protocol, so nothing is copied and the
  // addresses need not answer.
  Value fn = dyn::getattr(Value(dyn::import_module("zavik.harness.setupsteps")), "_configure_find_protocol");
  auto summary = std::make_shared<zavik::utils::Summary>("Configuration Summary", 150);
  EXPECT_EQ(dyn::repr(dyn::call(fn, {setup_, Value(""), testbed_object(), Value(summary)})),
            "('192.0.2.8', 'tftp')");
  // A tftp entry without an address does not count as a server, so the helper finds none.
  load_testbed(sim_device("R2", router_profile("R2")), "  servers:\n    tftp: {path: /x}\n");
  EXPECT_EQ(dyn::repr(dyn::call(fn, {setup_, Value(""), testbed_object(), Value(summary)})), "(None, '')");
}

}  // namespace
