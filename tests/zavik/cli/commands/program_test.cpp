// The `zavik` program as a user runs it: what it leaves behind when it ends, and when it is
// interrupted. Each run happens under a process that adopts whatever the program leaves running
// or unreaped (a child subreaper), so that a leftover is seen instead of going to init.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How a run of the program ended, and what it left.
struct Ending {
  int status = -1;             // the exit status; minus the signal's number when a signal ended it
  int left = 0;                // processes it started that still ran after it, or had ended unreaped
  bool files_changed = false;  // a file of the output changed after the program had ended
};

// The processes whose parent is `parent`, in any state.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::size_t close = line.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 &&
        ppid == parent)
      out.push_back(std::stoi(entry.path().filename().string()));
  }
  return out;
}

// The files of a directory (and below) with their sizes.
std::map<std::string, std::uintmax_t> sizes(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) out[it->path().string()] = it->file_size(ec);
  return out;
}

// Waits (polling, at most twenty seconds) until a file whose name ends with `suffix` is in `dir`.
bool appears(const fs::path& dir, const std::string& suffix) {
  for (int i = 0; i < 2000; ++i) {
    for (const auto& [name, size] : sizes(dir))
      if (name.ends_with(suffix)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// In the adopting process: runs the program with `args` in `dir`, sends `signal` (if any) once a
// file appears in the directory `watched` (to the program alone, or with `group` to its whole
// process group, as a terminal's Ctrl-C does), and reports how it ended.
Ending run_and_adopt(const std::vector<std::string>& args, const fs::path& dir, int signal, bool group,
                     const std::string& watched) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<std::string> words{ZAVIK_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  Ending e;
  if (::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) return e;
  if (signal != 0) {
    if (appears(dir / watched, ".txt")) std::this_thread::sleep_for(300ms);  // in the device's command
    ::kill(group ? -pid : pid, signal);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  auto after = sizes(dir);
  // What the program left is now this process's: ended ones first, then those still running.
  for (;;) {
    pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
    if (ended > 0) {
      ++e.left;
      continue;
    }
    if (ended < 0) break;  // none left
    for (pid_t child : children_of(::getpid())) {
      ++e.left;
      ::kill(child, SIGKILL);
    }
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    break;
  }
  std::this_thread::sleep_for(300ms);
  e.files_changed = sizes(dir) != after;
  return e;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zavik-program-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A testbed of `count` routers r0, r1, ... served by the simulator with `profile`.
  std::string testbed(int count, const std::string& profile) {
    std::ofstream out(dir_ / "testbed.yaml");
    out << "devices:\n";
    for (int i = 0; i < count; ++i)
      out << "  r" << i << ":\n    os: frr\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM
          << ", " << profile << ", --hostname, r" << i << "]}\n";
    return (dir_ / "testbed.yaml").string();
  }
  // A router whose `show version` takes a minute.
  std::string slow_profile() {
    std::ofstream(dir_ / "slow.yaml") << "prompts: {enable: \"{hostname}# \"}\n"
                                      << "commands:\n  any: {\"terminal length [0-9]+\": \"\"}\n"
                                      << "  enable: {\"show version\": {output: \"slow\\n\", delay: 60}}\n";
    return (dir_ / "slow.yaml").string();
  }

  // Runs the program in the adopting process, which reports back through a pipe.
  Ending run(const std::vector<std::string>& args, int signal = 0, bool group = false,
             const std::string& watched = "") {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t adopter = ::fork();
    if (adopter == 0) {
      ::close(fds[0]);
      Ending e = run_and_adopt(args, dir_, signal, group, watched);
      ssize_t written = ::write(fds[1], &e, sizeof e);
      ::_exit(written == sizeof e ? 0 : 1);
    }
    ::close(fds[1]);
    Ending e;
    EXPECT_EQ(::read(fds[0], &e, sizeof e), static_cast<ssize_t>(sizeof e));
    ::close(fds[0]);
    ::waitpid(adopter, nullptr, 0);
    return e;
  }

  fs::path dir_;
};

TEST_F(Program, LeavesNoProgramForInitToCollect) {
  std::string tb = testbed(8, std::string(DEVSIM_PROFILES) + "/frr.yaml");
  for (const char* command : {"learn", "parse"}) {
    Ending e = run({command, command == std::string("learn") ? "platform" : "show version", "--testbed-file",
                    tb, "--output", "out"});
    EXPECT_EQ(e.status, 0) << command;
    EXPECT_EQ(e.left, 0) << command;
  }
}

TEST_F(Program, AnInterruptEndsEverythingItStarted) {
  std::string tb = testbed(2, slow_profile());
  struct Case {
    std::vector<std::string> args;  // the output directory last
    int signal;
    bool group;
  };
  const Case cases[] = {
      {{"learn", "platform", "--testbed-file", tb, "--output", "a"}, SIGTERM, false},
      {{"learn", "platform", "--testbed-file", tb, "--single-process", "--output", "b"}, SIGTERM, false},
      {{"learn", "platform", "--testbed-file", tb, "--output", "c"}, SIGINT, true},
      {{"learn", "platform", "--testbed-file", tb, "--single-process", "--output", "d"}, SIGINT, true},
      {{"parse", "show version", "--testbed-file", tb, "--output", "e"}, SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + std::to_string(c.signal));
    Ending e = run(c.args, c.signal, c.group, c.args.back());
    EXPECT_EQ(e.status, 128 + c.signal);  // it exits, with the status of the signal
    EXPECT_EQ(e.left, 0);
    EXPECT_FALSE(e.files_changed);
    // Nothing looks complete that is not: no feature or parsed file, no temporary file.
    for (const auto& [name, size] : sizes(dir_)) {
      EXPECT_FALSE(name.ends_with("_ops.txt") || name.ends_with("_parsed.txt")) << name;
      EXPECT_EQ(fs::path(name).filename().string().find(".tmp"), std::string::npos) << name;
    }
  }
}

}  // namespace
