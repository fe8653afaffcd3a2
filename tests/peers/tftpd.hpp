// A test TFTP server: Debian's tftpd-hpa (`in.tftpd`) on a free loopback port, serving the files of
// a fresh temporary directory read-only. The server is stopped and the directory removed when the
// object goes.
//
//   if (std::string why = peers::Tftpd::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   peers::Tftpd tftpd;
//   tftpd.add("r1.cfg", "hostname r1\n");
//   std::string url = "tftp://" + tftpd.address() + "/r1.cfg";
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace peers {

class Tftpd {
 public:
  // Starts the server. Throws std::runtime_error when it cannot start.
  Tftpd();
  ~Tftpd();
  Tftpd(const Tftpd&) = delete;
  Tftpd& operator=(const Tftpd&) = delete;

  // Why no server can be started on this machine (a test skips with it); empty when one can.
  static std::string unavailable();

  // "127.0.0.1:PORT": the server's address as a testbed's server record gives it.
  std::string address() const;
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Writes a file the server serves, under `name` (a relative path; directories are made).
  void add(const std::string& name, const std::string& content) const;

 private:
  // Starts the server on port_; false when it exited or never answered.
  bool start_server();
  void stop();

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace peers
