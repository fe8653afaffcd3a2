// The controller simulator's start (its first line, its refusals of a bad command line or
// profile) and the test certificate authority whose certificates it serves. What it answers is
// tested through the REST connection (tests/trasko/rest_test.cpp).
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers/ctrlsim.hpp"
#include "peers/http_peer.hpp"
#include "peers/process.hpp"
#include "peers/test_ca.hpp"

namespace {

namespace fs = std::filesystem;

class CtrlsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = peers::TestCa::unavailable(); !why.empty()) GTEST_SKIP() << why;
    setenv(peers::kCtrlsimPasswordVariable, "pw-ctrl-31d7", 1);
    dir_ = peers::make_temp_dir("ctrlsim-test-");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs ctrlsim to its end (it must end by itself) and gives its exit status; `log` gets its
  // output.
  int exit_status(const std::vector<std::string>& argv, const fs::path& log) {
    pid_t pid = peers::spawn(argv, log);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(CtrlsimTest, SaysWhereItListensAndServesTlsWithTheTestCasCertificate) {
  peers::TestCa ca;
  peers::TestCa::Issued tls = ca.issue("127.0.0.1");
  // The fixture's own certificates: the server's is signed by the authority, and only by it.
  peers::run({"/usr/bin/openssl", "verify", "-CAfile", ca.ca_file(), tls.cert}, dir_ / "verify.log");
  peers::TestCa other("another test CA");
  EXPECT_THROW(
      peers::run({"/usr/bin/openssl", "verify", "-CAfile", other.ca_file(), tls.cert}, dir_ / "other.log"),
      std::runtime_error);

  peers::HttpPeer https(peers::ctrlsim_argv(peers::ctrlsim_profile("r1"), &tls), dir_ / "https.log");
  EXPECT_EQ(https.url(), "https://127.0.0.1:" + std::to_string(https.port()));
  peers::HttpPeer plain(peers::ctrlsim_argv(peers::ctrlsim_profile("r2"), nullptr), dir_ / "plain.log");
  EXPECT_EQ(plain.url(), "http://127.0.0.1:" + std::to_string(plain.port()));
  EXPECT_NE(https.port(), plain.port());

  // A port in use is refused, not shared: a second simulator there would take half the requests.
  std::string port = std::to_string(plain.port());
  EXPECT_EQ(exit_status({CTRLSIM_PROGRAM, peers::ctrlsim_profile("r1"), "--port", port}, dir_ / "busy.log"),
            1);
  EXPECT_NE(peers::read_file(dir_ / "busy.log").find("cannot listen on 127.0.0.1:" + port),
            std::string::npos);
}

TEST_F(CtrlsimTest, RefusesABadCommandLineOrProfile) {
  peers::TestCa ca;
  peers::TestCa::Issued tls = ca.issue("127.0.0.1");
  struct Case {
    std::string profile;  // YAML written for the case; a profile of the tree when it names one
    std::vector<std::string> options;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"", {}, 2, "ctrlsim: no profile given"},
      {"r1", {"--port"}, 2, "ctrlsim: --port needs a value"},
      {"r1", {"--port", "70000"}, 2, "--port must be from 0 to 65535"},
      {"r1", {"--tls-cert", tls.cert}, 1, "a certificate needs its key"},
      {"r1", {"--tls-cert", tls.key, "--tls-key", tls.key}, 1, "cannot use the certificate"},
      {"paths: {/a: {json: 1}}\nwhatever: 1\n", {}, 2, "unknown key 'whatever'"},
      {"paths: {a: {json: 1}}\n", {}, 2, "paths: 'a' is no path"},
      {"paths: {/a: {json: 1, body: x}}\n", {}, 2, "paths./a: give either json or body"},
      {"paths: {/a: {status: 99, json: 1}}\n", {}, 2, "paths./a.status: must be an HTTP status"},
      {"auth: {username: u, password_env: CTRLSIM_TEST_UNSET_VARIABLE}\npaths: {}\n",
       {},
       2,
       "the environment variable CTRLSIM_TEST_UNSET_VARIABLE is not set"},
      {"auth: {username: u, password: pw}\npaths: {}\n", {}, 2, "auth: unknown key 'password'"},
  };
  unsetenv("CTRLSIM_TEST_UNSET_VARIABLE");
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> argv{CTRLSIM_PROGRAM};
    if (c.profile == "r1") {
      argv.push_back(peers::ctrlsim_profile("r1"));
    } else if (!c.profile.empty()) {
      fs::path profile = dir_ / ("case" + std::to_string(n) + ".yaml");
      peers::write_file(profile, c.profile);
      argv.push_back(profile.string());
    }
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    fs::path log = dir_ / ("case" + std::to_string(n++) + ".log");
    EXPECT_EQ(exit_status(argv, log), c.status) << c.says;
    EXPECT_NE(peers::read_file(log).find(c.says), std::string::npos) << peers::read_file(log);
  }
}

}  // namespace
