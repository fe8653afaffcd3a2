// A test telnet server: a telnetd on a free loopback port whose every session runs the device
// simulator with one profile, so that `protocol: telnet` connections are tested over real telnet.
//
// The server allows no arguments to the program it runs per session, so a small wrapper script
// that starts the simulator is written in a fresh temporary directory. The sessions still open,
// the server and the directory go when the object goes.
//
//   if (std::string why = Telnetd::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   Telnetd telnetd(profile("classic"));
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peers/sshd.hpp"

extern char** environ;

namespace trasko_test {

class Telnetd {
 public:
  // Starts the server; throws std::runtime_error, with the server's own output, when it cannot.
  explicit Telnetd(const std::string& profile_path) : dir_(make_temp_dir()) {
    try {
      write_wrapper(profile_path);
      for (int attempt = 0; attempt < kStartAttempts; ++attempt)
        if (try_start()) return;
      throw std::runtime_error("telnetd did not start:\n" + log());
    } catch (...) {
      stop();
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      throw;
    }
  }
  ~Telnetd() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Telnetd(const Telnetd&) = delete;
  Telnetd& operator=(const Telnetd&) = delete;

  // Why no server can be run here (a test skips with it); empty when one can.
  static std::string unavailable() {
    if (!on_path("telnet")) return "the telnet client is not installed (run scripts/setup)";
    if (!on_path("busybox")) return "busybox is not installed (run scripts/setup)";
    if (!has_telnetd_applet())
      return "this busybox has no telnetd applet (install the busybox-static package: run scripts/setup)";
    return {};
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The session programs the server runs now.
  std::vector<pid_t> sessions() const { return peers::children_of(pid_); }
  // Waits (bounded) until the server runs no session; true when none is left.
  bool wait_no_sessions() const {
    auto deadline = Clock::now() + kStopLimit;
    while (!sessions().empty()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string log() const { return read_file(dir_ / "telnetd.log"); }

 private:
  using Clock = std::chrono::steady_clock;
  // Safety limits for a server that never comes up or never goes; never measures of speed.
  static constexpr auto kStartLimit = std::chrono::seconds(15);
  static constexpr auto kStopLimit = std::chrono::seconds(5);
  static constexpr int kStartAttempts = 5;

  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
  }

  // Some builds of busybox leave the server out.
  static bool has_telnetd_applet() {
    std::unique_ptr<FILE, int (*)(FILE*)> list(popen("busybox --list 2>/dev/null", "r"), pclose);
    if (!list) return false;
    char line[256];
    while (std::fgets(line, sizeof line, list.get()))
      if (std::strcmp(line, "telnetd\n") == 0) return true;
    return false;
  }

  static std::filesystem::path make_temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telnetd-fixture-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
    return tmpl;
  }

  // A word as the shell reads it back unchanged.
  static std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  void write_wrapper(const std::string& profile_path) {
    wrapper_ = dir_ / "session.sh";
    std::ofstream(wrapper_, std::ios::binary | std::ios::trunc)
        << "#!/bin/sh\nexec " << shell_quote(DEVSIM_PROGRAM) << " " << shell_quote(profile_path) << "\n";
    std::filesystem::permissions(wrapper_, std::filesystem::perms::owner_all);
  }

  // A port on the loopback address that was free a moment ago. Another program may take it before
  // the server does; the caller then tries again.
  static int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) close(fd);
    if (!ok) throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(errno));
    return ntohs(a.sin_port);
  }

  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  // Whether `/proc/net/tcp` shows a socket listening on the loopback address and `port`. Asked
  // instead of connecting, since every connection would start a session.
  static bool listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      // state 0A: LISTEN
      if (fields >> slot >> address >> remote >> state && address == local && state == "0A") return true;
    }
    return false;
  }

  // Starts the server on a port that was free a moment ago; false when it ended without serving
  // (its port was taken in between).
  bool try_start() {
    port_ = free_port();
    std::vector<std::string> argv{
        "busybox", "telnetd", "-F", "-p", std::to_string(port_), "-b", "127.0.0.1", "-l", wrapper_.string()};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "telnetd.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error(std::string("cannot start busybox: ") + std::strerror(rc));
    }
    return wait_ready();
  }

  bool wait_ready() {
    auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (listening(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
  }

  // Ends the sessions still open, then the server. The sessions go first: the server reaps them,
  // while once it is gone nobody here could.
  void stop() {
    if (pid_ <= 0) return;
    for (pid_t s : sessions()) kill(s, SIGTERM);
    wait_no_sessions();
    for (pid_t s : sessions()) kill(s, SIGKILL);
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + kStopLimit;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  std::filesystem::path dir_, wrapper_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace trasko_test
