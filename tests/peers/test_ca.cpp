/*
 * Drives the openssl program to make a private authority and sign server certificates with it. The
 * constructor writes the authority's key and certificate into a fresh directory; each later
 * issue() call adds its own files there and signs with that key. The paths handed out are good
 * only while the object lives, since the destructor deletes the directory.
 */
#include "peers/test_ca.hpp"

#include <unistd.h>

#include <cctype>

#include "peers/process.hpp"

namespace peers {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";
// Certificates of a test outlive it by far; a day spares a run across midnight any surprise.
constexpr const char* kDays = "2";

bool is_ip_address(const std::string& host) {
  for (char c : host)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':') return false;
  return host.find_first_of(".:") != std::string::npos;
}

// A P-256 key in `key`.
std::vector<std::string> new_key_args(const std::string& key) {
  return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key};
}

}  // namespace

std::string TestCa::unavailable() {
  if (access(kOpenssl, X_OK) != 0) return std::string(kOpenssl) + " is not installed (run scripts/setup)";
  return {};
}

TestCa::TestCa(const std::string& name) : dir_(make_temp_dir("test-ca-")) {
  // A destructor does not run for an object whose constructor threw, so a failed openssl run must
  // remove the directory here.
  try {
    ca_file_ = (dir_ / "ca.pem").string();
    ca_key_ = (dir_ / "ca.key").string();
    std::vector<std::string> args{kOpenssl, "req", "-x509"};
    for (auto& a : new_key_args(ca_key_)) args.push_back(a);
    for (const char* a : {"-days", kDays, "-subj"}) args.push_back(a);
    args.push_back("/CN=" + name);
    for (const char* a : {"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                          "keyUsage=critical,keyCertSign,cRLSign", "-out"})
      args.push_back(a);
    args.push_back(ca_file_);
    run(args, dir_ / "openssl.log");
  } catch (...) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

TestCa::~TestCa() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

TestCa::Issued TestCa::issue(const std::string& host) {
  // The counter keeps the files of repeated calls apart, even for the same host: server1.pem, then
  // server2.pem.
  std::string stem = (dir_ / ("server" + std::to_string(++issued_))).string();
  Issued out{stem + ".pem", stem + ".key"};
  std::string request = stem + ".csr", extensions = stem + ".ext";
  std::string san = std::string(is_ip_address(host) ? "IP:" : "DNS:") + host;
  write_file(extensions,
             "subjectAltName=" + san +
                 "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  std::vector<std::string> req{kOpenssl, "req"};
  for (auto& a : new_key_args(out.key)) req.push_back(a);
  for (const std::string& a : {std::string("-subj"), "/CN=" + host, std::string("-out"), request})
    req.push_back(a);
  run(req, dir_ / "openssl.log");
  // The alternative name and key usages enter at signing, through the extensions file; the request
  // above names only the subject.
  run({kOpenssl, "x509", "-req", "-in", request, "-CA", ca_file_, "-CAkey", ca_key_, "-CAcreateserial",
       "-days", kDays, "-extfile", extensions, "-out", out.cert},
      dir_ / "openssl.log");
  return out;
}

}  // namespace peers
