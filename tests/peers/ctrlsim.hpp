// The controller simulator in tests: the command line that serves one of its profiles (or a
// profile the test wrote), over HTTPS when given a certificate of a test CA, and a suite's set of
// simulated controllers. The simulator reads the password it accepts from the variable
// CTRLSIM_PASSWORD.
//
//   peers::Controllers controllers("pw");            // sets CTRLSIM_PASSWORD
//   const peers::HttpPeer& r1 = controllers.start("r1");
//   // a REST block: protocol https, ip 127.0.0.1, port r1.port(), ca_file controllers.ca().ca_file()
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "peers/http_peer.hpp"
#include "peers/process.hpp"
#include "peers/test_ca.hpp"

#if !defined(CTRLSIM_PROGRAM) || !defined(CTRLSIM_PROFILES)
#error "a suite that starts the controller simulator is declared with uses_ctrlsim()"
#endif

namespace peers {

inline constexpr const char* kCtrlsimPasswordVariable = "CTRLSIM_PASSWORD";

inline std::string ctrlsim_profile(const std::string& name) {
  return std::string(CTRLSIM_PROFILES) + "/" + name + ".yaml";
}

inline std::vector<std::string> ctrlsim_argv(const std::string& profile, const TestCa::Issued* tls) {
  std::vector<std::string> argv{CTRLSIM_PROGRAM, profile};
  if (tls) argv.insert(argv.end(), {"--tls-cert", tls->cert, "--tls-key", tls->key});
  return argv;
}

// Simulated controllers for a suite, with the test CA that signs their certificates; all stopped
// and removed with the object.
class Controllers {
 public:
  explicit Controllers(const std::string& password)
      : dir_(make_temp_dir("controllers-")), ca_(std::make_unique<TestCa>()) {
    setenv(kCtrlsimPasswordVariable, password.c_str(), 1);
  }
  ~Controllers() {
    sims_.clear();
    ca_.reset();
    untrusted_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Controllers(const Controllers&) = delete;
  Controllers& operator=(const Controllers&) = delete;

  // Starts a simulator serving the tree's profile `profile`, over HTTPS with a certificate of the
  // test CA, or of an authority nobody trusts when `trusted` is false. Its log is "<profile>.log"
  // (numbered after the first) in the suite's directory.
  const HttpPeer& start(const std::string& profile, bool trusted = true) {
    TestCa& ca = trusted ? *ca_ : untrusted();
    TestCa::Issued tls = ca.issue("127.0.0.1");
    std::string log = profile + (sims_.empty() ? "" : std::to_string(sims_.size())) + ".log";
    sims_.push_back(std::make_unique<HttpPeer>(ctrlsim_argv(ctrlsim_profile(profile), &tls), dir_ / log));
    return *sims_.back();
  }
  // The authority that REST blocks trust.
  const TestCa& ca() const { return *ca_; }

 private:
  TestCa& untrusted() {
    if (!untrusted_) untrusted_ = std::make_unique<TestCa>("an untrusted CA");
    return *untrusted_;
  }

  std::filesystem::path dir_;
  std::unique_ptr<TestCa> ca_, untrusted_;
  std::vector<std::unique_ptr<HttpPeer>> sims_;
};

}  // namespace peers
