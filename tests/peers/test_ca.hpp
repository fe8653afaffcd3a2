// A certificate authority made for one test: its key and certificate, and server certificates it
// signs, all made at start in a fresh temporary directory with the openssl program and removed
// with the object. No key is ever kept in the tree.
//
//   if (std::string why = peers::TestCa::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   peers::TestCa ca;
//   peers::TestCa::Issued server = ca.issue("127.0.0.1");
//   // serve with server.cert and server.key; clients trust ca.ca_file()
#pragma once

#include <filesystem>
#include <string>

namespace peers {

class TestCa {
 public:
  // Makes the authority's key and self-signed certificate, with `name` as its common name.
  explicit TestCa(const std::string& name = "zavik test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // Why no authority can be made on this machine (a test skips with it); empty when one can.
  static std::string unavailable();

  // The authority's certificate (PEM), for clients to trust.
  const std::string& ca_file() const { return ca_file_; }

  struct Issued {
    std::string cert, key;  // PEM files
  };
  // A certificate for a server at `host` (an IP address or a DNS name, in its subject
  // alternative names), signed by this authority.
  Issued issue(const std::string& host);

 private:
  std::filesystem::path dir_;
  std::string ca_file_, ca_key_;
  int issued_ = 0;
};

}  // namespace peers
