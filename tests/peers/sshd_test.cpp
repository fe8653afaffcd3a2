// The test sshd, driven by the real ssh client on a pseudo-terminal: its sessions reach the
// device simulator, its host key is checked, only its client key logs in, its testbed file
// describes a working connection, and stopping it leaves nothing running.
#include "peers/sshd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/loader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dyn::Value;

// A safety limit on waiting for what should come; never a measure of speed.
constexpr auto kPatience = 20s;

// A program on a pseudo-terminal, as a user at a terminal runs it.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& argv) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execv(args[0], args.data());
      _exit(127);
    }
    EXPECT_GT(pid_, 0) << std::strerror(errno);
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads until `text` has arrived; false when the program ends or the patience runs out first.
  bool wait_for(const std::string& text) {
    auto deadline = Clock::now() + kPatience;
    while (seen_.find(text) == std::string::npos) {
      if (Clock::now() >= deadline || !read_some()) return false;
    }
    return true;
  }
  void send(const std::string& text) {
    ASSERT_EQ(write(fd_, text.data(), text.size()), ssize_t(text.size()));
  }
  // The program's exit status once it has ended; -1 when it is still running after the patience.
  int exit_status() {
    auto deadline = Clock::now() + kPatience;
    while (read_some() && Clock::now() < deadline) {
    }
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& seen() const { return seen_; }

 private:
  // False at the end of the output (EIO once the program and its terminal are gone).
  bool read_some() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) == 0) return true;
    char chunk[4096];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen_.append(chunk, std::size_t(n));
    return true;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
};

// A host name unique to this test run: the prompt shows it, and a process still running with it
// in its arguments after the fixture stopped is a leftover.
std::string marker() {
  return "peer" + std::to_string(getpid());
}

std::vector<std::string> simulator(const std::string& hostname = marker()) {
  return {DEVSIM_PROGRAM, std::string(DEVSIM_PROFILES) + "/linux.yaml", "--hostname", hostname};
}

// The processes whose arguments contain `word`.
std::vector<std::string> processes_with(const std::string& word) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string cmdline = ss.str();
    if (cmdline.find(word) != std::string::npos) out.push_back(e.path().filename().string() + ": " + cmdline);
  }
  return out;
}

// The client command of `sshd` with its host key checked against `known_hosts`, logging in with
// the private key `key`.
std::vector<std::string> client(const peers::Sshd& sshd, const std::string& known_hosts,
                                const std::string& key) {
  std::vector<std::string> argv{"/usr/bin/ssh", "-tt", "-p", std::to_string(sshd.port())};
  for (const std::string& o :
       {std::string("StrictHostKeyChecking=yes"), "UserKnownHostsFile=" + known_hosts}) {
    argv.push_back("-o");
    argv.push_back(o);
  }
  for (const auto& o : sshd.ssh_options()) argv.push_back(o == sshd.client_key() ? key : o);
  argv.push_back(sshd.user() + "@127.0.0.1");
  return argv;
}

class SshdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = peers::Sshd::unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(SshdTest, SessionsRunTheSimulatorOnATerminal) {
  peers::Sshd sshd(simulator());
  Terminal first(sshd.ssh_command()), second(sshd.ssh_command());
  const std::string prompt = marker() + ":~$ ";
  ASSERT_TRUE(first.wait_for(prompt)) << first.seen() << sshd.log();
  ASSERT_TRUE(second.wait_for(prompt)) << second.seen() << sshd.log();

  // The terminal echoes what is typed; the simulator answers from its profile.
  first.send("uname -a\r");
  EXPECT_TRUE(first.wait_for("Linux")) << first.seen();
  EXPECT_TRUE(first.wait_for(prompt)) << first.seen();
  first.send("exit\r");
  EXPECT_EQ(first.exit_status(), 0) << first.seen();

  // The other session is its own process, still there.
  second.send("hostname\r");
  EXPECT_TRUE(second.wait_for("h1\r\n" + prompt)) << second.seen();
}

TEST_F(SshdTest, ForcedCommandWordsArriveAsWritten) {
  // Blanks, quotes and shell expansions in a word reach the program as they are.
  const std::string name = marker() + " it's $HOME `true`";
  peers::Sshd sshd(simulator(name));
  Terminal t(sshd.ssh_command());
  EXPECT_TRUE(t.wait_for(name + ":~$ ")) << t.seen() << sshd.log();

  EXPECT_THROW(peers::Sshd({DEVSIM_PROGRAM, "two\nlines"}), std::invalid_argument);
  EXPECT_THROW(peers::Sshd({}), std::invalid_argument);
}

TEST_F(SshdTest, RefusesWhatIsNotTheFixture) {
  peers::Sshd sshd(simulator());
  fs::path other = sshd.dir() / "stranger";
  ASSERT_EQ(std::system(("/usr/bin/ssh-keygen -q -t ed25519 -N '' -f " + other.string()).c_str()), 0);
  const struct {
    const char* what;
    std::string known_hosts, key, says;
  } cases[] = {
      {"a changed host key", sshd.changed_known_hosts(), sshd.client_key(),
       "REMOTE HOST IDENTIFICATION HAS CHANGED"},
      {"an unknown host key", "/dev/null", sshd.client_key(), "Host key verification failed"},
      {"another client key", sshd.known_hosts(), other.string(), "Permission denied"},
  };
  {
    Terminal welcome(client(sshd, sshd.known_hosts(), sshd.client_key()));
    EXPECT_TRUE(welcome.wait_for(marker() + ":~$ ")) << welcome.seen() << sshd.log();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal t(client(sshd, c.known_hosts, c.key));
    EXPECT_EQ(t.exit_status(), 255) << t.seen();
    EXPECT_NE(t.seen().find(c.says), std::string::npos) << t.seen();
    EXPECT_EQ(t.seen().find(marker() + ":~$"), std::string::npos) << t.seen();
  }
}

Value attr(const Value& obj, const std::string& dotted) {
  Value v = obj;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = dotted.find('.', start);
    v = dyn::getattr(v, dotted.substr(start, dot - start));
    if (dot == std::string::npos) return v;
    start = dot + 1;
  }
}

std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : dyn::iterate(list)) out.push_back(dyn::str(v));
  return out;
}

// The testbed file loads, and the ssh command its connection block stands for (address, port,
// strict checking against its known_hosts, its options, the credentials' user) reaches the
// simulator.
TEST_F(SshdTest, TestbedFileDescribesAWorkingConnection) {
  tolvar::register_modules();
  peers::Sshd sshd(simulator());
  const struct {
    peers::SshDevice device;
    std::string known_hosts;
  } cases[] = {
      {{"r1", "linux", "cli", "", ""}, sshd.known_hosts()},
      {{"it's", "frr", "ssh 1", "pa'ss", sshd.changed_known_hosts()}, sshd.changed_known_hosts()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device.name);
    Value testbed = tolvar::topology::load(Value(sshd.write_testbed(c.device)));
    Value device = dyn::getattr(testbed, "devices").as<dyn::Dict>()->getitem(Value(c.device.name));
    EXPECT_EQ(dyn::str(attr(device, "os")), c.device.os);
    Value block = dyn::getattr(device, "connections").as<dyn::Dict>()->getitem(Value(c.device.connection));
    EXPECT_EQ(dyn::str(attr(block, "protocol")), "ssh");
    EXPECT_EQ(dyn::str(attr(block, "ip")), "127.0.0.1");
    EXPECT_EQ(dyn::repr(attr(block, "port")), std::to_string(sshd.port()));
    EXPECT_EQ(dyn::str(attr(block, "known_hosts")), c.known_hosts);
    EXPECT_EQ(texts(attr(block, "ssh_options")), sshd.ssh_options());
    Value account = dyn::getitem(attr(device, "credentials"), Value("default"));
    EXPECT_EQ(dyn::str(dyn::getitem(account, Value("username"))), sshd.user());
    if (!c.device.password.empty()) {
      // The password is kept as a secret: its text is not shown.
      Value password = dyn::getitem(account, Value("password"));
      EXPECT_EQ(dyn::repr(password).find(c.device.password), std::string::npos);
    }
  }

  Value testbed = tolvar::topology::load(Value(sshd.write_testbed({"r1", "linux", "cli", "", ""})));
  Value block = attr(testbed, "devices").as<dyn::Dict>()->getitem(Value("r1"));
  block = dyn::getattr(block, "connections").as<dyn::Dict>()->getitem(Value("cli"));
  std::vector<std::string> argv{"/usr/bin/ssh", "-tt",
                                "-p",           dyn::str(attr(block, "port")),
                                "-o",           "StrictHostKeyChecking=yes",
                                "-o",           "UserKnownHostsFile=" + dyn::str(attr(block, "known_hosts"))};
  for (const auto& o : texts(attr(block, "ssh_options"))) argv.push_back(o);
  argv.push_back(sshd.user() + "@" + dyn::str(attr(block, "ip")));
  Terminal t(argv);
  EXPECT_TRUE(t.wait_for(marker() + ":~$ ")) << t.seen() << sshd.log();
}

TEST_F(SshdTest, StoppingEndsOpenSessionsAndLeavesNothing) {
  const std::string name = marker() + "stop";
  auto sshd = std::make_unique<peers::Sshd>(simulator(name));
  fs::path dir = sshd->dir();
  Terminal t(sshd->ssh_command());
  ASSERT_TRUE(t.wait_for(name + ":~$ ")) << t.seen() << sshd->log();
  ASSERT_FALSE(processes_with(name).empty());

  sshd.reset();
  EXPECT_EQ(t.exit_status(), 255) << t.seen();
  auto deadline = Clock::now() + kPatience;
  while (!processes_with(name).empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(processes_with(name), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SshdTest, AForcedCommandThatCannotRunEndsTheSessionSayingWhy) {
  // The command is only run at login: the server starts whatever it names.
  peers::Sshd sshd({"/nonexistent/program"});
  Terminal t(sshd.ssh_command());
  EXPECT_NE(t.exit_status(), 0);
  EXPECT_NE(t.seen().find("/nonexistent/program"), std::string::npos) << t.seen();
}

}  // namespace
