// The TFTP client against a scripted server on loopback: data is taken only from the server that
// was asked, and signals that interrupt a wait do not count as the server's silence.
#include "zavik/harness/fileutils.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dyn/errors.hpp"

namespace {

using namespace std::chrono_literals;

// A UDP socket bound to `host` on a free port; closes itself.
class Udp {
 public:
  explicit Udp(const char* host) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &a.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot bind a UDP socket to " + std::string(host));
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Udp() { ::close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  int port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  // A packet, and its sender in `from`; empty when none came within the wait.
  std::string receive(sockaddr_in& from) {
    char buf[1024];
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  // Whether a packet is waiting, without waiting for one.
  bool pending() {
    char buf[4];
    return ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK) >= 0;
  }
  void send(const std::string& packet, const sockaddr_in& to) {
    ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_;
};

std::string data_packet(unsigned block, const std::string& payload) {
  return std::string{0, 3, static_cast<char>(block >> 8), static_cast<char>(block & 0xff)} + payload;
}

std::string error_packet(const std::string& message) {
  return std::string{0, 5, 0, 2} + message + '\0';
}

// A server that takes one read request, then sends its script: each packet after a pause, from its
// transfer port, from another host of the loopback range, or from another port of its own host.
class ScriptedServer {
 public:
  enum class From { Server, OtherHost, OtherPort };
  struct Send {
    From from;
    std::string packet;
    std::chrono::milliseconds pause = 50ms;
  };

  explicit ScriptedServer(std::vector<Send> script) : script_(std::move(script)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() { thread_.join(); }

  std::string url() const { return "tftp://127.0.0.1:" + std::to_string(listener_.port()) + "/r1.cfg"; }
  // Whether anything the client sent reached the strangers.
  bool strangers_answered() { return other_host_.pending() || other_port_.pending(); }

 private:
  void serve() {
    sockaddr_in client{};
    if (listener_.receive(client).empty()) return;
    for (const Send& s : script_) {
      std::this_thread::sleep_for(s.pause);
      Udp& from = s.from == From::Server ? transfer_ : s.from == From::OtherHost ? other_host_ : other_port_;
      from.send(s.packet, client);
    }
  }

  std::vector<Send> script_;
  Udp listener_{"127.0.0.1"}, transfer_{"127.0.0.1"}, other_host_{"127.0.0.2"}, other_port_{"127.0.0.1"};
  std::thread thread_;
};

TEST(TftpFetch, TakesDataOnlyFromTheServerItAsked) {
  using From = ScriptedServer::From;
  const std::string full(512, 'A');
  struct Case {
    const char* name;
    std::vector<ScriptedServer::Send> script;
    std::string content;
  } cases[] = {
      {"a first block from another host",
       {{From::OtherHost, data_packet(1, "EVIL\n")}, {From::Server, data_packet(1, "GOOD\n")}},
       "GOOD\n"},
      {"a later block from another port of the server's host",
       {{From::Server, data_packet(1, full)},
        {From::OtherPort, data_packet(2, "EVIL\n")},
        {From::Server, data_packet(2, "GOOD\n")}},
       full + "GOOD\n"},
      {"an error from another host",
       {{From::OtherHost, error_packet("Access violation")}, {From::Server, data_packet(1, "GOOD\n")}},
       "GOOD\n"},
      {"an error from another port once the transfer runs",
       {{From::Server, data_packet(1, full)},
        {From::OtherPort, error_packet("Disk full")},
        {From::Server, data_packet(2, "")}},
       full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    EXPECT_EQ(zavik::harness::tftp_fetch(server.url()), c.content);
    EXPECT_FALSE(server.strangers_answered());
  }
  ScriptedServer refusing({{From::Server, error_packet("File not found")}});
  try {
    zavik::harness::tftp_fetch(refusing.url());
    ADD_FAILURE() << "fetched";
  } catch (const dyn::OSError& e) {
    EXPECT_EQ(e.text(), "cannot copy " + refusing.url() + ": File not found");
  }
}

extern "C" void ignore_signal(int) {}

// Signals arriving many times while the server takes its time: each interrupted wait goes on for
// what is left of it, so the slow answer is still taken.
TEST(TftpFetch, ASignalDuringAWaitIsNoTimeout) {
  struct sigaction action {
  }, saved{};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the wait itself is interrupted
  ::sigaction(SIGUSR1, &action, &saved);
  std::atomic<bool> done = false;
  pthread_t fetcher = ::pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(fetcher, SIGUSR1);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::string content;
  {
    ScriptedServer slow({{ScriptedServer::From::Server, data_packet(1, "late\n"), 600ms}});
    try {
      content = zavik::harness::tftp_fetch(slow.url());
    } catch (const dyn::OSError& e) {
      content = e.text();
    }
  }
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(content, "late\n");
}

}  // namespace
