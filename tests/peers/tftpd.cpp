/*
 * Runs in.tftpd as a child process over a temporary directory. The constructor makes the
 * directory, then picks a port and starts the server, again if need be, until a probe gets a
 * reply, so a test can send requests as soon as the object exists. pid_ goes back to -1 once the
 * child is reaped, which lets stop() serve both the destructor and a constructor that gives up.
 */
#include "peers/tftpd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace peers {
namespace {

constexpr const char* kServer = "/usr/sbin/in.tftpd";

// A UDP port on 127.0.0.1 that nothing uses at the moment.
int free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0, left by the zeroed address, makes the kernel choose a port, which getsockname then
  // reads back.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("tftpd: no free UDP port on 127.0.0.1");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Whether something answers on the UDP port: a read request for a missing file gets an error.
bool answers(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  // A tenth of a second bounds the wait, so an unanswered probe soon returns to start_server() for
  // its check on the child.
  timeval wait{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A TFTP read request: opcode 1, the file name, the transfer mode. sizeof counts the literal's
  // closing NUL, which must end the mode, so 22 bytes go out.
  const char request[] = "\0\1probe-missing\0octet";
  sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  char reply[64];
  bool got = recv(fd, reply, sizeof reply, 0) > 0;
  close(fd);
  return got;
}

std::string user_name() {
  passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace

std::string Tftpd::unavailable() {
  if (access(kServer, X_OK) != 0) return std::string(kServer) + " is missing (Debian package tftpd-hpa)";
  return {};
}

Tftpd::Tftpd() {
  char pattern[] = "/tmp/zavik-tftpd-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("tftpd: cannot make a temporary directory");
  dir_ = pattern;
  // mkdtemp gives access to the owner alone; group and others get read and search permission here.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  // The port is free when chosen but another test may take it before the server binds it: the
  // server then exits at once, and a new port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_udp_port();
    if (start_server()) return;
  }
  // No destructor follows a throwing constructor, so the directory is removed here.
  stop();
  throw std::runtime_error("tftpd: the server does not answer on " + address());
}

bool Tftpd::start_server() {
  std::vector<std::string> args{kServer,    "--foreground", "--listen",  "--address",  address(),
                                "--secure", "--user",       user_name(), dir_.string()};
  std::vector<char*> argv;
  // The pointers refer into args, which must stay unchanged until the spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, kServer, nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("tftpd: cannot start " + std::string(kServer));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (answers(port_)) return true;
    // An early exit ends the wait before the ten seconds are over. This call has reaped the child,
    // so pid_ is cleared to keep stop() from signalling a process id that may be in use again.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

Tftpd::~Tftpd() {
  stop();
}

void Tftpd::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

std::string Tftpd::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void Tftpd::add(const std::string& name, const std::string& content) const {
  std::filesystem::path path = dir_ / name;
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is in the file before
  // add() returns.
  std::ofstream(path, std::ios::binary) << content;
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

}  // namespace peers
