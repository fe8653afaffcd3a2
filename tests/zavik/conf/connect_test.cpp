// A testbed file, its devices connected through the simulator: the object model's connect readies
// the services with the device error patterns and time limits, and finds the management interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "peers/sshd.hpp"
#include "trasko/errors.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;

class ConnectThroughSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    dir_ = std::filesystem::temp_directory_path() / ("zavik-connect-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!device_.is_none()) dyn::call_method(device_, "disconnect");
    std::filesystem::remove_all(dir_);
  }

  // The testbed file of one device reached by spawning the simulator with `profile`.
  std::string testbed_file(const std::string& os, const std::string& profile, const std::string& extra = {}) {
    std::string path = (dir_ / "testbed.yaml").string();
    std::ofstream(path)
        << "devices:\n"
        << "  R1:\n"
        << "    os: " << os << "\n"
        << "    credentials: {default: {username: admin, password: lab}, enable: {password: secret}}\n"
        << "    custom: {execute_timeout: 17}\n"
        << "    connections:\n"
        << "      cli: {command: [" << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/" << profile << "]}\n"
        << extra;
    return path;
  }

  Value connect(const std::string& path) {
    Value tb = zavik::conf::Zavik::init(Value(path));
    device_ = dyn::getitem(dyn::getattr(tb, "devices"), Value("R1"));
    dyn::call_method(device_, "connect", {}, {{"log_stdout", Value(false)}});
    return device_;
  }

  std::filesystem::path dir_;
  Value device_;
};

TEST_F(ConnectThroughSimulator, ReadiesTheServicesAndRunsCommands) {
  Value dev = connect(testbed_file("frr", "frr.yaml"));
  EXPECT_TRUE(dyn::truthy(dyn::call_method(dev, "is_connected")));
  Value execute = dyn::getattr(dev, "execute");
  // The family's own five rejection texts, then the sixteen device patterns.
  EXPECT_EQ(dyn::len(dyn::getattr(execute, "error_pattern")), 21u);
  EXPECT_EQ(dyn::getattr(execute, "timeout"), Value(17));
  EXPECT_EQ(dyn::len(dyn::getattr(dyn::getattr(dev, "configure"), "error_pattern")), 21u);
  std::string version = dyn::str(dyn::call(execute, {Value("show version")}));
  EXPECT_NE(version.find("FRRouting"), std::string::npos) << version;
  // The connection is also the device's attribute named by its alias.
  EXPECT_TRUE(dyn::hasattr(dev, "cli"));

  // A second session of the device gets its own services readied; the first keeps its patterns once.
  dyn::call_method(dev, "connect", {},
                   {{"alias", Value("second")}, {"via", Value("cli")}, {"log_stdout", Value(false)}});
  Value second = dyn::getattr(dyn::getattr(dev, "second"), "execute");
  EXPECT_EQ(dyn::len(dyn::getattr(second, "error_pattern")), 21u);
  EXPECT_EQ(dyn::getattr(second, "timeout"), Value(17));
  EXPECT_EQ(dyn::len(dyn::getattr(execute, "error_pattern")), 21u);
}

TEST_F(ConnectThroughSimulator, FindsTheManagementInterfaceFromTheDevicesListing) {
  Value dev = connect(testbed_file("frr", "frr.yaml"));
  dyn::call_method(dev, "learn_management", {dyn::list({Value("10.9.9.9"), Value("192.0.2.1")})});
  EXPECT_EQ(dyn::getattr(dev, "management_interface"), Value("eth0"));
}

TEST_F(ConnectThroughSimulator, ARejectedCommandFailsThroughTheDeviceErrorPatterns) {
  Value dev = connect(testbed_file("classic", "classic.yaml"));
  try {
    dyn::call(dyn::getattr(dev, "execute"), {Value("show nonsense")});
    ADD_FAILURE() << "a rejected command passed";
  } catch (const trasko::SubCommandFailure& e) {
    EXPECT_EQ(std::string(e.text()).find("lab"), std::string::npos);
  }
  // The session stays usable.
  EXPECT_NE(dyn::str(dyn::call(dyn::getattr(dev, "execute"), {Value("show clock")})).find("12:00:00"),
            std::string::npos);
}

TEST_F(ConnectThroughSimulator, OverSshWithTheHostKeyChecked) {
  if (std::string why = peers::Sshd::unavailable(); !why.empty()) GTEST_SKIP() << why;
  peers::Sshd sshd({DEVSIM_PROGRAM, std::string(DEVSIM_PROFILES) + "/frr.yaml"});
  Value dev = connect(sshd.write_testbed({"R1", "frr", "cli", "", ""}));
  EXPECT_NE(dyn::str(dyn::call(dyn::getattr(dev, "execute"), {Value("show version")})).find("FRRouting"),
            std::string::npos);
  dyn::call_method(dev, "disconnect");
  device_ = Value();

  // A server whose key is not the one the testbed knows is refused.
  Value tb = zavik::conf::Zavik::init(
      Value(sshd.write_testbed({"R1", "frr", "cli", "", sshd.changed_known_hosts()})));
  Value other = dyn::getitem(dyn::getattr(tb, "devices"), Value("R1"));
  try {
    dyn::call_method(other, "connect", {}, {{"log_stdout", Value(false)}});
    ADD_FAILURE() << "a changed host key was accepted";
  } catch (const trasko::ConnectionError& e) {
    EXPECT_NE(e.text().find("host key"), std::string::npos) << e.text();
  }
}

}  // namespace
