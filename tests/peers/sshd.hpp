// A test sshd: an SSH server on a free loopback port whose every session runs one forced command
// (typically the device simulator), so that the connection layer can be tested over real SSH.
//
// Everything it needs is made at start in a fresh temporary directory: a host key, a client key
// authorised for the current user, the server's configuration and a known_hosts file naming the
// server's key. Only key login is accepted. The server and every session it started are stopped
// and the directory removed when the object goes.
//
//   if (std::string why = peers::Sshd::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   peers::Sshd sshd({DEVSIM_PROGRAM, profile_path});
//   std::string testbed = sshd.write_testbed({"r1", "frr", "cli", "", ""});
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace peers {

// The processes whose parent is `parent` (none when it is not positive): a server's sessions.
std::vector<pid_t> children_of(pid_t parent);

// The device a testbed file written by Sshd::write_testbed describes.
struct SshDevice {
  std::string name = "dev";
  std::string os;
  std::string connection = "cli";
  // The password of the device's credentials, for a forced command that asks for one in the
  // session; none when empty. The user name is always the server's user().
  std::string password;
  // The known_hosts file of the connection block; the server's own when empty.
  std::string known_hosts;
};

class Sshd {
 public:
  // Starts the server; every session runs `forced_command` (its words are quoted for the shell;
  // a word may not hold a line break). Throws std::runtime_error, with the server's own log, when
  // it cannot start.
  explicit Sshd(std::vector<std::string> forced_command);
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // Why no server can be started on this machine (a test skips with it); empty when one can.
  // As root it makes the directory a root sshd requires (/run/sshd) when it is missing.
  static std::string unavailable();

  int port() const { return port_; }
  // The local user that sessions log in as.
  const std::string& user() const { return user_; }
  const std::string& client_key() const { return client_key_; }
  const std::string& known_hosts() const { return known_hosts_; }
  // A known_hosts file naming another key for this server's address: a client using it sees a
  // changed host key.
  std::string changed_known_hosts() const;
  const std::filesystem::path& dir() const { return dir_; }
  // What the server has logged so far.
  std::string log() const;

  // The ssh client options beyond address, port and host key checking: this key only, no agent,
  // no user configuration, never a question on the terminal.
  std::vector<std::string> ssh_options() const;
  // A whole ssh client command line for one session on a pseudo-terminal.
  std::vector<std::string> ssh_command() const;
  // Writes a testbed file with one device reached through this server (a `protocol: ssh` block)
  // and returns its path (a new file each time, in dir()).
  std::string write_testbed(const SshDevice& device) const;

 private:
  bool try_start(const std::vector<std::string>& forced_command);
  bool wait_ready();
  void stop();

  std::filesystem::path dir_;
  std::string user_, client_key_, known_hosts_, host_public_key_;
  int port_ = 0;
  pid_t pid_ = -1;
  mutable int testbeds_ = 0;
};

}  // namespace peers
