/*
 * Starts a server program with its standard output on a pipe, takes the URL and port from the
 * first line it prints, and ends it on destruction. A failed start and the destructor both go
 * through stop(), which does nothing once pid_ is -1.
 */
#include "peers/http_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "peers/process.hpp"

namespace peers {

namespace {

using Clock = std::chrono::steady_clock;
// Safety limits for a peer that never comes up or never goes; never measures of speed.
constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);

// The first line the program writes on `fd`, within the start limit; empty when it writes none.
std::string first_line(int fd) {
  std::string line;
  auto deadline = Clock::now() + kStartLimit;
  while (line.find('\n') == std::string::npos) {
    // Recomputed for each poll, so output that trickles in cannot stretch the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return {};
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

HttpPeer::HttpPeer(const std::vector<std::string>& argv, std::filesystem::path log) : log_(std::move(log)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  try {
    pid_ = spawn(argv, log_, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // The parent's copy must go before reading, or a program that dies silently would give no end of
  // file and cost the whole start limit.
  close(fds[1]);
  std::string line = first_line(fds[0]);
  close(fds[0]);
  std::size_t at = line.find(" listening on ");
  std::size_t colon = line.rfind(':');
  if (at != std::string::npos && colon != std::string::npos) {
    url_ = line.substr(at + 14);
    port_ = std::atoi(line.c_str() + colon + 1);
  }
  if (port_ <= 0) {
    // A constructor that throws runs no destructor, so the child is ended here.
    stop();
    throw std::runtime_error(argv[0] + " did not start:\n" + line + "\n" + this->log());
  }
}

HttpPeer::~HttpPeer() {
  stop();
}

void HttpPeer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  reap(pid_, std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
  pid_ = -1;
}

std::string HttpPeer::log() const {
  return read_file(log_);
}

}  // namespace peers
