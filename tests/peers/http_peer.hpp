// A test peer program that serves HTTP or HTTPS on a loopback port it picks itself (the
// controller simulator, ...): started from its argument vector, its address read from the first
// line it prints ("ctrlsim listening on https://127.0.0.1:40123"), stopped when the object goes.
// Whatever else it writes goes to a log file.
//
//   peers::HttpPeer sim({CTRLSIM_PROGRAM, profile}, dir / "ctrlsim.log");
//   std::string base = sim.url();  // "https://127.0.0.1:40123"
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace peers {

class HttpPeer {
 public:
  // Starts the program and waits for its first line. Throws std::runtime_error, with its log,
  // when it ends or says nothing usable first.
  HttpPeer(const std::vector<std::string>& argv, std::filesystem::path log);
  // Stops it (SIGTERM, then SIGKILL when it lingers) and waits for it.
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // The URL of the server, without a path: "https://127.0.0.1:40123".
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  // What it has logged so far (its requests, its errors).
  std::string log() const;

 private:
  void stop();

  std::filesystem::path log_;
  std::string url_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace peers
