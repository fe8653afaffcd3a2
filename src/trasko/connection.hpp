// A connection to one device through one of its connection settings (module `trasko.connection`):
// the program is started under a pseudo-terminal, the login and enable dialogs are answered, the
// session is made fit for scripting, and the services `execute`, `configure` and `traceroute`
// run commands on it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dyn/object.hpp"
#include "trasko/dialog.hpp"
#include "trasko/os.hpp"
#include "trasko/session.hpp"

namespace dyn {
class Module;
}

namespace trasko {

struct ConnectOptions {
  std::string via;
  std::string alias;
  bool log_stdout = true;
  std::string logfile;
  dyn::Value init_exec_commands;    // None (the OS family's own), a text or a list of commands
  dyn::Value init_config_commands;  // None, a text or a list of configuration lines
  std::optional<double> timeout;    // the login's time limit in seconds
};

class Connection : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Opens the connection `options.via` of `device` (a framework device). Raises ConnectionError
  // naming the device and the connection when it cannot.
  static dyn::Ref<Connection> open(const dyn::Value& device, const ConnectOptions& options);

  // Runs one command and returns its output: without the echoed command line and the prompt,
  // line ends "\n". `timeout` in seconds. Raises SubCommandTimeout, or ConnectionError when the
  // device closes the session.
  std::string run(const std::string& command, const std::vector<dyn::Ref<Statement>>& dialog, double timeout);
  // Enters configuration mode, sends each line, leaves; returns the session text of it all.
  // Each line's output is checked against `errors`.
  std::string configure_lines(const std::vector<std::string>& lines,
                              const std::vector<dyn::Ref<Statement>>& dialog, double timeout,
                              const dyn::Value& errors);

  // Starts the programs of these devices' connections (device, connection name) at once and logs
  // them all in together, driven from the calling thread (no thread is started), within the
  // default login limit; returns when every login has ended. The next `open` of a device through
  // that connection takes its logged-in program over (or reports why its login failed, as its own
  // login would), so that the start-ups and logins of several devices overlap before each is
  // readied in turn. The transcript of what a program said so far goes to its connection's
  // transcript when it is taken over. A program that cannot be started is left for its own `open`
  // to report.
  static void prestart(const std::vector<std::pair<dyn::Value, std::string>>& targets);
  // Ends the programs started ahead that no connection has taken over.
  static void end_prestarted();

  bool is_connected();
  void disconnect();
  Session* session() { return session_.get(); }
  const std::string& via() const { return via_; }
  // "device 'R1' (connection 'cli')", for error texts.
  std::string where() const;
  const OsFamily& os() const { return *os_; }

  void repr_into(std::string& out) override;

 private:
  // Answers the login and enable dialogs up to the privileged prompt.
  void login(const dyn::Value& credentials, std::chrono::milliseconds limit);
  // Runs the init commands (paging off...) and applies the init configuration.
  void initialise(const ConnectOptions& options, double timeout);
  [[noreturn]] void fail_connect(const std::string& why);
  [[noreturn]] void fail_command(const std::string& command, const Expected& got, double timeout);

  std::unique_ptr<Session> session_;
  const OsFamily* os_ = nullptr;
  Pattern prompt_;
  std::string device_name_, via_;
};

// The program and arguments that open a connection block: its `command` list as it is, or the
// `ssh` or `telnet` client for its `protocol`, `ip` and `port`. `where` names the connection in
// errors (ConnectionError for a block that gives neither, or values that would read as options).
std::vector<std::string> connection_argv(const dyn::Value& block, const dyn::Value& credentials,
                                         const std::string& where);

// `mapping[key]` (a connection block's setting, a credential's item), or None when the mapping is
// None or lacks the key.
dyn::Value setting_of(const dyn::Value& mapping, const char* key);

// The credentials a connection block uses, by name ("default", "enable"): the block's own, else
// its device's, else its testbed's, whichever levels give credentials at all. None when none does.
dyn::Value credentials_of(const dyn::Value& device, const dyn::Value& block);

// Raises SubCommandFailure when `output` matches one of `patterns` (a list of regex texts).
void check_errors(const std::string& what, const std::string& output, const dyn::Value& patterns);

// Fills the module `trasko.connection`.
void init_connection_module(dyn::Module& m);

}  // namespace trasko
