#include "peers/sshd.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "peers/process.hpp"

namespace peers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kSsh = "/usr/bin/ssh";
// Where a root sshd insists on finding its privilege separation directory.
constexpr const char* kPrivsepDir = "/run/sshd";
// Safety limits for a server that never comes up or never goes; never measures of speed.
constexpr auto kStartLimit = 15s;
constexpr auto kStopLimit = 5s;
constexpr int kStartAttempts = 5;

// A key pair without a passphrase; returns the public key's "type base64" words.
std::string make_key(const fs::path& dir, const std::string& name) {
  run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", (dir / name).string()}, dir / "keygen.log");
  std::string pub = read_file(dir / (name + ".pub"));
  while (!pub.empty() && (pub.back() == '\n' || pub.back() == ' ')) pub.pop_back();
  return pub;
}

// A port on the loopback address that was free a moment ago. Another program may take it before
// sshd does; the caller then tries again.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (fd >= 0) close(fd);
  if (!ok) throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(errno));
  return ntohs(a.sin_port);
}

// True when the server at `port` answers with its SSH identification line.
bool answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{fd, POLLIN, 0};
    char buf[8] = {};
    ok = poll(&p, 1, 2000) > 0 && read(fd, buf, 4) == 4 && std::string(buf, 4) == "SSH-";
  }
  close(fd);
  return ok;
}

// A word as the shell reads it back unchanged.
std::string shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The forced command as one line of the server's configuration, which the user's shell runs.
std::string command_line(const std::vector<std::string>& words) {
  if (words.empty()) throw std::invalid_argument("the forced command is empty");
  std::string line;
  for (const auto& word : words) {
    if (word.find_first_of("\r\n") != std::string::npos)
      throw std::invalid_argument("a word of the forced command holds a line break");
    line += (line.empty() ? "" : " ") + shell_quote(word);
  }
  return line;
}

std::string yaml_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + yaml_quote(item);
  return out + "]";
}

std::string current_user() {
  const passwd* pw = getpwuid(geteuid());
  if (!pw) throw std::runtime_error("the current user has no name");
  return pw->pw_name;
}

}  // namespace

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  if (parent <= 0) return out;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return out;
  while (const dirent* e = readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses, so read after the last ')'
    std::string stat = read_file(fs::path("/proc") / e->d_name / "stat");
    std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) out.push_back(static_cast<pid_t>(pid));
  }
  return out;
}

std::string Sshd::unavailable() {
  for (const char* program : {kSshd, kKeygen, kSsh})
    if (access(program, X_OK) != 0) return std::string(program) + " is not installed (run scripts/setup)";
  if (geteuid() == 0 && access(kPrivsepDir, F_OK) != 0 && mkdir(kPrivsepDir, 0755) != 0)
    return std::string("cannot make ") + kPrivsepDir + ": " + std::strerror(errno);
  return {};
}

Sshd::Sshd(std::vector<std::string> forced_command)
    : dir_(make_temp_dir("sshd-fixture-")), user_(current_user()) {
  try {
    if (std::string why = unavailable(); !why.empty()) throw std::runtime_error(why);
    host_public_key_ = make_key(dir_, "host_key");
    std::string client_public = make_key(dir_, "client_key");
    client_key_ = (dir_ / "client_key").string();
    write_file(dir_ / "authorized_keys", client_public + "\n");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt)
      if (try_start(forced_command)) return;
    throw std::runtime_error("sshd did not start:\n" + log());
  } catch (...) {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

Sshd::~Sshd() {
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// One start on a port that was free a moment ago; false when the server ended without serving
// (its port was taken in between).
bool Sshd::try_start(const std::vector<std::string>& forced_command) {
  port_ = free_port();
  std::ostringstream config;
  config << "ListenAddress 127.0.0.1:" << port_ << "\n"
         << "HostKey " << (dir_ / "host_key").string() << "\n"
         << "PidFile none\n"
         << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
         << "AuthenticationMethods publickey\n"
         << "PubkeyAuthentication yes\n"
         << "PasswordAuthentication no\n"
         << "KbdInteractiveAuthentication no\n"
         << "PermitRootLogin yes\n"
         << "AllowUsers " << user_ << "\n"
         << "StrictModes no\n"
         << "UsePAM no\n"
         << "UseDNS no\n"
         << "PrintMotd no\n"
         << "PrintLastLog no\n"
         << "X11Forwarding no\n"
         << "AllowTcpForwarding no\n"
         << "MaxStartups 64\n"
         << "LogLevel VERBOSE\n"
         // bash, as the user's shell running the forced command, reads the user's ~/.bashrc when
         // it sees it runs under sshd at the first shell level; a first level of 1 spares the
         // sessions whatever that file does (and the time it takes).
         << "SetEnv SHLVL=1\n"
         << "ForceCommand " << command_line(forced_command) << "\n";
  write_file(dir_ / "sshd_config", config.str());
  known_hosts_ = (dir_ / "known_hosts").string();
  write_file(known_hosts_, "[127.0.0.1]:" + std::to_string(port_) + " " + host_public_key_ + "\n");

  pid_ = spawn({kSshd, "-D", "-e", "-f", (dir_ / "sshd_config").string()}, dir_ / "sshd.log");
  if (wait_ready()) return true;
  stop();
  return false;
}

bool Sshd::wait_ready() {
  auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (answers(port_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Ends the sessions still open, then the server. The sessions go first: the server reaps them,
// while once it is gone nobody here could.
void Sshd::stop() {
  if (pid_ <= 0) return;
  for (pid_t s : children_of(pid_)) kill(s, SIGTERM);
  auto deadline = Clock::now() + kStopLimit;
  while (!children_of(pid_).empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  for (pid_t s : children_of(pid_)) kill(s, SIGKILL);
  kill(pid_, SIGTERM);
  reap(pid_, kStopLimit);
  pid_ = -1;
}

std::string Sshd::log() const {
  return read_file(dir_ / "sshd.log");
}

std::string Sshd::changed_known_hosts() const {
  fs::path path = dir_ / "known_hosts_changed";
  if (!fs::exists(path)) {
    std::string other = make_key(dir_, "other_host_key");
    write_file(path, "[127.0.0.1]:" + std::to_string(port_) + " " + other + "\n");
  }
  return path.string();
}

std::vector<std::string> Sshd::ssh_options() const {
  return {"-F", "/dev/null",          "-i", client_key_,    "-o", "IdentitiesOnly=yes",
          "-o", "IdentityAgent=none", "-o", "BatchMode=yes"};
}

std::vector<std::string> Sshd::ssh_command() const {
  std::vector<std::string> argv{kSsh, "-tt",
                                "-p", std::to_string(port_),
                                "-o", "StrictHostKeyChecking=yes",
                                "-o", "UserKnownHostsFile=" + known_hosts_};
  for (auto& o : ssh_options()) argv.push_back(o);
  argv.push_back(user_ + "@127.0.0.1");
  return argv;
}

std::string Sshd::write_testbed(const SshDevice& device) const {
  std::ostringstream y;
  y << "devices:\n"
    << "  " << yaml_quote(device.name) << ":\n";
  if (!device.os.empty()) y << "    os: " << yaml_quote(device.os) << "\n";
  y << "    credentials:\n"
    << "      default: {username: " << yaml_quote(user_);
  if (!device.password.empty()) y << ", password: " << yaml_quote(device.password);
  y << "}\n"
    << "    connections:\n"
    << "      " << yaml_quote(device.connection) << ":\n"
    << "        protocol: ssh\n"
    << "        ip: 127.0.0.1\n"
    << "        port: " << port_ << "\n"
    << "        known_hosts: " << yaml_quote(device.known_hosts.empty() ? known_hosts_ : device.known_hosts)
    << "\n"
    << "        ssh_options: " << yaml_list(ssh_options()) << "\n";
  fs::path path = dir_ / ("testbed-" + std::to_string(++testbeds_) + ".yaml");
  write_file(path, y.str());
  return path.string();
}

}  // namespace peers
