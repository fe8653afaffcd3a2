// The controller simulator in tests: the command line that serves one of its profiles (or a
// profile the test wrote), over HTTPS when given a certificate of a test CA. Start it with an
// HttpPeer; it reads the password it accepts from the variable CTRLSIM_PASSWORD, which the test
// sets first.
//
//   setenv(peers::kCtrlsimPasswordVariable, "pw", 1);
//   peers::TestCa ca;
//   auto tls = ca.issue("127.0.0.1");
//   peers::HttpPeer sim(peers::ctrlsim_argv(peers::ctrlsim_profile("r1"), &tls), dir / "r1.log");
#pragma once

#include <string>
#include <vector>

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

}  // namespace peers
