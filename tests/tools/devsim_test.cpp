// The device simulator, driven as its peers drive it: spawned on pipes (and once on a
// pseudo-terminal), fed command lines, its output compared byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// posix_spawn takes the environment as an argument, and POSIX leaves it to the program to declare
// this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A safety limit on waiting for output that should come; never a measure of speed.
constexpr auto kPatience = 20s;

// The secrets of the test profiles, distinctive enough to be found anywhere they leak.
constexpr const char* kPassword = "pw-7f3a9";
// Differs from the login password, so a prompt that checked the wrong one of the two would fail
// the conversation.
constexpr const char* kSecret = "en-5c2e1";

// Owns a new directory and deletes it with everything inside at the end. Declare it before the
// Devsim that reads from it: locals are destroyed in reverse order, so the files then outlive the
// process.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer rather than a literal.
    std::string tmpl = (fs::temp_directory_path() / "devsim-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    // The name may hold subdirectories; they are made first because opening a file does not create
    // them.
    fs::create_directories(p.parent_path());
    // Binary mode keeps line ends as given, and the temporary stream is closed before the path is
    // returned.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

 private:
  fs::path path_;
};

// Data means bytes were appended, Quiet that nothing came in time, and End that no more will come.
enum class Read { Data, Quiet, End };

// Appends what arrives on `fd` within `wait`.
Read read_more(int fd, std::string& out, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  // A timeout gives 0 and a failed or interrupted poll gives -1. Both count as Quiet, so a caller
  // with a deadline simply tries again.
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return Read::Quiet;
  char chunk[4096];
  // Does not block, because poll reported the descriptor ready; that includes a closed other side,
  // where read returns 0. One call takes at most 4096 bytes, so longer output needs several.
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return Read::End;  // end of the pipe, or EIO from a terminal whose other side closed
  out.append(chunk, static_cast<std::size_t>(n));
  return Read::Data;
}

// devsim spawned on three pipes.
class Devsim {
 public:
  explicit Devsim(std::vector<std::string> args) {
    signal(SIGPIPE, SIG_IGN);  // a simulator that ended must fail a test, not end the test program
    int in[2], out[2], err[2];
    // Without close-on-exec the child would inherit the parent's ends too, among them the write
    // end of its own input, and would never see that input end. The copies made by dup2 do not
    // carry the flag, so descriptors 0, 1 and 2 stay open. The results are joined with | so that
    // one check covers all three calls.
    EXPECT_EQ(pipe2(in, O_CLOEXEC) | pipe2(out, O_CLOEXEC) | pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Must come before the pointers are collected, since an insertion can move the strings and
    // leave the pointers dangling.
    args.insert(args.begin(), DEVSIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, DEVSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent lets go of the child's ends. If it kept the write end of the output open, reading
    // would never reach the end, even after the child is gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  // Ends and reaps a simulator that is still running, so a failed test leaves neither a process
  // nor a zombie behind.
  ~Devsim() {
    // After wait() the pid is -1 and must be skipped: kill with -1 would signal every process this
    // user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }

  void send(const std::string& text) {
    // An empty text is a step without input, used to check what the simulator prints by itself.
    if (text.empty()) return;
    // With SIGPIPE ignored, writing to a simulator that has ended returns -1 and fails this check.
    EXPECT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    close(in_);
    // Keeps the destructor from closing the same number again, which by then could belong to
    // another file.
    in_ = -1;
  }
  // The next `n` bytes of output (fewer if the output ends first).
  std::string read_bytes(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Waiting in slices of 100 ms lets the loop look at the deadline again, and it returns as soon
    // as enough bytes are there.
    while (pending_.size() < n && std::chrono::steady_clock::now() < deadline)
      if (read_more(out_, pending_, 100ms) == Read::End) break;
    std::string got = pending_.substr(0, n);
    // Bytes beyond n stay in pending_ for the next call, so no output is lost between steps.
    pending_.erase(0, got.size());
    return got;
  }
  // Returns what earlier calls left over together with everything that arrives until the output
  // ends, and leaves pending_ empty.
  std::string read_to_end() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline)
      if (read_more(out_, pending_, 100ms) == Read::End) break;
    return std::exchange(pending_, {});
  }
  // True when no output arrives within `window`.
  bool quiet_for(std::chrono::milliseconds window) {
    // Only new arrivals count; bytes already in pending_ are not looked at. Output that does
    // arrive is kept there for the next read, and an ended output is not quiet either.
    return read_more(out_, pending_, window) == Read::Quiet;
  }
  // The exit status, or 128 + the signal that ended the process.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // The child is reaped now, so its pid may be reused; -1 tells the destructor to leave it
    // alone.
    pid_ = -1;
    // A process ended by SIGTERM, signal 15, gives 128 + 15 = 143, the same form a shell uses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // With WNOHANG waitpid returns at once, and 0 means the child exists but has not ended.
  bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The member hides the system call of the same name, hence the leading "::".
  void kill(int sig) { ::kill(pid_, sig); }
  // Collects the error output until it ends or stays quiet for two seconds. The tests call it
  // after wait(), when the whole message is already in the pipe.
  std::string error_text() {
    std::string text;
    while (read_more(err_, text, 2000ms) == Read::Data) {
    }
    return text;
  }

 private:
  // -1 stands for no process here and for no open descriptor in the next line.
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  // Output already taken from the pipe but not yet handed to a test.
  std::string pending_;
};

// Configuration modes and a command table with every kind of reply.
std::string device_profile(const std::string& extra = "abbreviations: true\n") {
  // The first word of a transition or command may be a pattern, as in the interface and delete
  // rows. extra is appended as further top-level YAML keys, so it must start in the first column;
  // its default turns abbreviations on.
  return R"(hostname: R1
prompts:
  exec: "{hostname}>"
  enable: "{hostname}#"
  config: "{hostname}(config)#"
  config-if: "{hostname}(config-if)#"
transitions:
  exec: {enable: enable, exit: close}
  enable: {"configure terminal": config, disable: exec, exit: close}
  config: {end: enable, exit: enable, "interface [A-Za-z]+[0-9/]+": config-if}
  config-if: {exit: config, end: enable}
commands:
  any:
    "terminal length 0": ""
  enable:
    "show clock": "12:00\n"
    "show counter": {outputs: ["1\n", "2"]}
    "show slow": {output: "done\n", delay: 0.3}
    "show hang": {hang: true}
    "show drop": {output: "bye\n", drop: true}
    "reload": {confirm: "Proceed with reload? [confirm]", output: "Reloading...\n", drop: true, abort: "Aborted\n"}
    "delete flash:.*": {confirm: ["Delete filename []? ", "Delete? [confirm]"], output: "Deleted\n", abort: "Kept\n"}
unknown: "% Invalid input: '{command}' ({word})\n"
ambiguous: "% Ambiguous command: \"{command}\"\n"
)" + extra;
}

// The same device behind a login and an enable secret.
std::string router_profile() {
  // Relies on the device profile ending in a newline, so that "login" starts a line of its own.
  // The quotes around the passwords make YAML read them as text.
  return device_profile() + R"(login:
  username: admin
  password: ")" +
         kPassword + R"("
  banner: "\nUser Access Verification\n\n"
  failure: "% Authentication failed\n"
enable:
  password: ")" +
         kSecret + R"("
  failure: "% Bad secrets\n"
)";
}

// The banner is written with "\n" in the profile and arrives with "\r\n", followed by the first
// prompt of the login.
const std::string kBanner = "\r\nUser Access Verification\r\n\r\nUsername: ";

// One exchange of a conversation: the input, which may be empty, and the output it must cause.
struct Step {
  std::string send;
  std::string expect;  // the whole output the input causes, byte for byte
};

// Runs a conversation step by step, then closes the input: the session must end quietly with 0.
void converse_with(const std::string& profile_path, const std::vector<std::string>& options,
                   const std::vector<Step>& steps) {
  std::vector<std::string> args{profile_path};
  args.insert(args.end(), options.begin(), options.end());
  Devsim sim(args);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The input goes out only after the previous output was read, so each reply can be matched to
    // its step.
    sim.send(steps[i].send);
    EXPECT_EQ(sim.read_bytes(steps[i].expect.size()), steps[i].expect)
        << "step " << i << ": " << steps[i].send;
  }
  sim.close_input();
  // read_bytes stops at the expected length and so does not see surplus output. Surplus shifts
  // into the next step's comparison or, after the last step, turns up here.
  EXPECT_EQ(sim.read_to_end(), "");
  EXPECT_EQ(sim.wait(), 0);
}

// Writes the profile to a directory that lives until the conversation, and with it the process,
// has ended.
void converse(const std::string& profile_text, const std::vector<std::string>& options,
              const std::vector<Step>& steps) {
  TempDir dir;
  converse_with(dir.write("p.yaml", profile_text), options, steps);
}

// Puts a successful login in front of the given steps, so a test can start at the "R1>" prompt.
std::vector<Step> logged_in(std::vector<Step> more) {
  std::vector<Step> steps{{"", kBanner}, {"admin\n", "Password: "}, {std::string(kPassword) + "\n", "R1>"}};
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// Goes on from logged_in() through the enable secret, so the given steps start at "R1#".
std::vector<Step> enabled(std::vector<Step> more) {
  std::vector<Step> steps = logged_in({{"enable\n", "Password: "}, {std::string(kSecret) + "\n", "R1#"}});
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

TEST(DevsimLogin, AcceptsTheCredentialsWithinTheAttempts) {
  const std::string pw = std::string(kPassword) + "\n";
  // A failed attempt starts over at the user name, not at the password.
  const std::string failed = "% Authentication failed\r\nUsername: ";
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A wrong user name is refused only after the password was asked for, with the same text as a
  // wrong password. The blank in front of the password counts, so that line is not trimmed. The
  // third failure prints the message without a new prompt, because the session closes.
  std::vector<Case> cases{
      {"first try", logged_in({})},
      {"wrong password then right",
       {{"", kBanner}, {"admin\n", "Password: "}, {"lab\n", failed}, {"admin\n", "Password: "}, {pw, "R1>"}}},
      {"wrong user name",
       {{"", kBanner}, {"root\n", "Password: "}, {pw, failed}, {"admin\n", "Password: "}, {pw, "R1>"}}},
      {"password with a blank",
       {{"", kBanner},
        {"admin\n", "Password: "},
        {" " + pw, failed},
        {"admin\n", "Password: "},
        {pw, "R1>"}}},
      {"three failures close the session",
       {{"", kBanner},
        {"admin\n", "Password: "},
        {"x\n", failed},
        {"admin\n", "Password: "},
        {"y\n", failed},
        {"admin\n", "Password: "},
        {"z\n", "% Authentication failed\r\n"}}},
  };
  for (const Case& c : cases) {
    // Names the case in failures reported from inside converse(), which would otherwise show only
    // the shared line.
    SCOPED_TRACE(c.name);
    converse(router_profile(), {}, c.steps);
  }
}

TEST(DevsimLogin, PasswordOnlyLoginAndNoLogin) {
  // Without a user name in the profile the first prompt is already the one for the password.
  converse("login: {password: abc, password_prompt: 'Password:'}\nprompts: {exec: '>'}\n", {},
           {{"", "Password:"}, {"abc\n", ">"}});
  // A slow login answers the same, later.
  converse("login: {password: abc, password_prompt: 'Password:', delay: 0.2}\nprompts: {exec: '>'}\n", {},
           {{"", "Password:"}, {"abc\n", ">"}});
  // With no login section the session opens with the greeting and goes straight to the prompt.
  converse("greeting: \"hello\\n\"\nprompts: {exec: '>'}\n", {}, {{"", "hello\r\n>"}});
}

TEST(DevsimStates, PromptsFollowTheTransitions) {
  // Walks through all four states and back. An empty line only repeats the prompt, and extra
  // blanks in a command do not matter. "show clock" belongs to the enable state, so after
  // "disable" it is unknown; {word} is then filled with its first word. "exit" in the exec state
  // ends the session without output.
  converse(router_profile(), {},
           enabled({{"configure terminal\n", "R1(config)#"},
                    {"interface Gi0/1\n", "R1(config-if)#"},
                    {"exit\n", "R1(config)#"},
                    {"interface Gi0/2\n", "R1(config-if)#"},
                    {"end\n", "R1#"},
                    {"\n", "R1#"},
                    {"   show    clock  \n", "12:00\r\nR1#"},
                    {"disable\n", "R1>"},
                    {"show clock\n", "% Invalid input: 'show clock' (show)\r\nR1>"},
                    {"exit\n", ""}}));
}

TEST(DevsimStates, EnableSecretIsAskedAgainThenRefused) {
  // Two wrong answers bring the question back, the third brings the failure text and the old
  // state. Unlike a failed login this does not close the session, and the next "enable" starts
  // counting afresh.
  converse(router_profile(), {},
           logged_in({{"enable\n", "Password: "},
                      {"no\n", "Password: "},
                      {"nope\n", "Password: "},
                      {"still not\n", "% Bad secrets\r\nR1>"},
                      {"enable\n", "Password: "},
                      {std::string(kSecret) + "\n", "R1#"},
                      {"disable\n", "R1>"}}));
}

TEST(DevsimCommands, UnknownAndAmbiguousReplies) {
  struct Case {
    const char* profile_extra;
    std::string line;
    std::string reply;
  };
  // "sh clo" fits only "show clock", while "sh c" fits "show counter" too and is ambiguous. "sh"
  // alone has fewer words than any command and is invalid, not ambiguous, and an extra word is
  // invalid as well. With abbreviations off, the shortened and the upper-case form are both
  // refused.
  const std::vector<Case> cases{
      {"abbreviations: true\n", "sh clo", "12:00\r\n"},
      {"abbreviations: true\n", "sh   cl", "12:00\r\n"},
      {"abbreviations: true\n", "show clock", "12:00\r\n"},
      {"abbreviations: true\n", "sh c", "% Ambiguous command: \"sh c\"\r\n"},
      {"abbreviations: true\n", "sh", "% Invalid input: 'sh' (sh)\r\n"},
      {"abbreviations: true\n", "show clock now", "% Invalid input: 'show clock now' (show)\r\n"},
      {"abbreviations: true\n", "term len 0", ""},
      {"abbreviations: false\n", "sh clo", "% Invalid input: 'sh clo' (sh)\r\n"},
      {"abbreviations: false\n", "SHOW CLOCK", "% Invalid input: 'SHOW CLOCK' (SHOW)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starting in the enable state saves the steps that would lead there.
    converse(device_profile(c.profile_extra), {"--state", "enable"},
             {{"", "R1#"}, {c.line + "\n", c.reply + "R1#"}});
  }
}

TEST(DevsimCommands, AbbreviatedTransitionsKeepPatternWordsAsTyped) {
  // Literal words may be shortened, so "int" stands for "interface", but "Gi0/3" has to match its
  // pattern as typed. "en" is enough for "end", since the other transition in that state is
  // "exit".
  converse(device_profile(), {"--state", "enable"},
           {{"", "R1#"}, {"conf t\n", "R1(config)#"}, {"int Gi0/3\n", "R1(config-if)#"}, {"en\n", "R1#"}});
}

TEST(DevsimCommands, SuccessiveOutputsAdvanceThenRepeatTheLast) {
  // The second output has no line end in the profile, yet the prompt must start on a new line.
  // Once the list is used up, its last output repeats.
  converse(device_profile(), {"--state", "enable"},
           {{"", "R1#"},
            {"show counter\n", "1\r\nR1#"},
            {"show counter\n", "2\r\nR1#"},
            {"show counter\n", "2\r\nR1#"}});
}

TEST(DevsimCommands, ConfirmationDialogs) {
  // "n" and "NO" both abort, at any question of the dialog, and only the abort text follows. An
  // empty line or other text such as a file name goes on to the next question. The last reload
  // drops the session, so no prompt follows its output.
  converse(device_profile(), {"--state", "enable"},
           {{"", "R1#"},
            {"reload\n", "Proceed with reload? [confirm]"},
            {"n\n", "Aborted\r\nR1#"},
            {"delete flash:a.txt\n", "Delete filename []? "},
            {"a.txt\n", "Delete? [confirm]"},
            {"NO\n", "Kept\r\nR1#"},
            {"delete flash:a.txt\n", "Delete filename []? "},
            {"\n", "Delete? [confirm]"},
            {"y\n", "Deleted\r\nR1#"},
            {"reload\n", "Proceed with reload? [confirm]"},
            {"\n", "Reloading...\r\n"}});
}

TEST(DevsimCommands, LineEndsOfEveryKindAreOneLine) {
  TempDir dir;
  Devsim sim({dir.write("p.yaml", device_profile()), "--state", "enable"});
  // Three commands ended by "\r", "\r\n" and "\n", then an empty line ended by "\r\n".
  sim.send("show clock\rshow clock\r\nshow clock\n\r\n");
  sim.close_input();
  // Four lines after the first prompt make five prompts. Taking "\r\n" as two line ends would add
  // another.
  EXPECT_EQ(sim.read_to_end(), "R1#12:00\r\nR1#12:00\r\nR1#12:00\r\nR1#R1#");
  EXPECT_EQ(sim.wait(), 0);
}

TEST(DevsimCommands, ProfileChoosesTheOutputLineEnd) {
  // The output in the profile mixes "\r\n" and "\n"; both must come out as the chosen "\n".
  converse("newline: \"\\n\"\nprompts: {shell: '$ '}\ncommands: {shell: {ls: \"a\\r\\nb\\n\"}}\n", {},
           {{"", "$ "}, {"ls\n", "a\nb\n$ "}});
}

TEST(DevsimFaults, DelayedOutputKeepsTheOrderOfCommands) {
  TempDir dir;
  Devsim sim({dir.write("p.yaml", device_profile()), "--state", "enable"});
  // Both commands arrive while the first is still waiting out its 0.3 seconds, so the quick answer
  // must not overtake the slow one.
  sim.send("show slow\nshow clock\n");
  // The input ends before the replies are out; they must still be sent in full.
  sim.close_input();
  EXPECT_EQ(sim.read_to_end(), "R1#done\r\nR1#12:00\r\nR1#");
  EXPECT_EQ(sim.wait(), 0);
}

TEST(DevsimFaults, DropEndsTheSessionWithStatusZero) {
  TempDir dir;
  Devsim sim({dir.write("p.yaml", device_profile()), "--state", "enable"});
  // The second command is already in the pipe when the session drops and must get no answer.
  sim.send("show drop\nshow clock\n");
  // Neither a prompt nor a clock reading follows the last output.
  EXPECT_EQ(sim.read_to_end(), "R1#bye\r\n");
  EXPECT_EQ(sim.wait(), 0);
}

TEST(DevsimFaults, HangNeverAnswersUntilKilled) {
  TempDir dir;
  Devsim sim({dir.write("p.yaml", device_profile()), "--state", "enable"});
  sim.send("show hang\n");
  // Takes the first prompt out of the way, so that anything read later would be an answer to the
  // hanging command.
  EXPECT_EQ(sim.read_bytes(3), "R1#");
  EXPECT_TRUE(sim.quiet_for(300ms));
  // Further lines, even an empty one, must not bring back a prompt.
  sim.send("show clock\n\n");
  EXPECT_TRUE(sim.quiet_for(300ms));
  // Tells a hanging simulator from one that has ended, since quiet_for() alone does not look at
  // the process.
  EXPECT_TRUE(sim.running());
  sim.kill(SIGTERM);
  EXPECT_EQ(sim.wait(), 128 + SIGTERM);
}

TEST(DevsimFaults, HungSessionEndsWhenThePeerLeaves) {
  TempDir dir;
  Devsim sim({dir.write("p.yaml", device_profile()), "--state", "enable"});
  sim.send("show hang\n");
  EXPECT_EQ(sim.read_bytes(3), "R1#");
  // A hanging command must not keep the process alive once its input is closed; it ends without
  // output and with status 0.
  sim.close_input();
  EXPECT_EQ(sim.read_to_end(), "");
  EXPECT_EQ(sim.wait(), 0);
}

TEST(DevsimOptions, HostnameAndStartState) {
  // The option replaces the host name of the profile in every prompt shown, also after a change of
  // state.
  converse(device_profile(), {"--hostname", "core-2", "--state", "config"},
           {{"", "core-2(config)#"}, {"end\n", "core-2#"}});
}

// Each broken profile: the start fails with status 2 and names the file and the key at fault.
TEST(DevsimProfile, ValidationNamesTheKey) {
  // The smallest valid profile: with one line added to it, that line is the only thing that can be
  // at fault.
  const std::string ok_prompts = "prompts: {exec: '>'}\n";
  struct Case {
    std::string yaml;
    std::string message;  // after "devsim: PATH: "
  };
  // Messages are matched as parts of the error, so they may stop early. Some rows rest on YAML
  // itself: an unquoted yes or no is read as a boolean, so it is neither a number of seconds nor a
  // text key. Commands that differ only in the number of blanks count as the same.
  const std::vector<Case> cases{
      {"- a\n", "must be a mapping, not list"},
      {"hostname: R1\n", "prompts: missing"},
      {"prompts: {}\n", "prompts: needs at least one state"},
      {"prompts: {any: '>'}\n", "prompts.any: reserved name"},
      {ok_prompts + "colour: red\n", "colour: unknown key"},
      {ok_prompts + "prompts2: {}\n", "prompts2: unknown key"},
      {ok_prompts + "transitions: {exec: {enable: enable}}\n",
       "transitions.exec.enable: unknown target state"},
      {ok_prompts + "transitions: {nowhere: {a: exec}}\n", "transitions.nowhere: unknown state"},
      {ok_prompts + "commands: {nowhere: {a: b}}\n", "commands.nowhere: unknown state"},
      {ok_prompts + "commands: {exec: {a: 5}}\n", "commands.exec.a: must be a mapping, not int"},
      {ok_prompts + "commands: {exec: {'show (': x}}\n",
       "commands.exec.\"show (\": not a valid regular expression"},
      {ok_prompts + "commands: {exec: {'show  x': a, 'show x': b}}\n",
       "commands.exec.\"show x\": same command as \"show x\""},
      {ok_prompts + "commands: {exec: {a: {delay: -1}}}\n",
       "commands.exec.a.delay: must be a number of seconds"},
      {ok_prompts + "commands: {exec: {a: {delay: yes}}}\n",
       "commands.exec.a.delay: must be a number of seconds"},
      {ok_prompts + "commands: {exec: {a: {hang: true, drop: true}}}\n",
       "commands.exec.a: hang and drop exclude"},
      {ok_prompts + "commands: {exec: {a: {output: x, file: y}}}\n", "commands.exec.a: give one of output"},
      {ok_prompts + "commands: {exec: {a: {outputs: []}}}\n", "commands.exec.a.outputs: empty list"},
      {ok_prompts + "commands: {exec: {a: {outputs: [1]}}}\n",
       "commands.exec.a.outputs.0: must be a mapping"},
      {ok_prompts + "commands: {exec: {a: {colour: red}}}\n", "commands.exec.a.colour: unknown key"},
      {ok_prompts + "commands: {exec: {a: {file: ../x.txt}}}\n",
       "commands.exec.a.file: must not contain \"..\""},
      {ok_prompts + "commands: {exec: {a: {file: /etc/hostname}}}\n",
       "commands.exec.a.file: must be a path relative"},
      {ok_prompts + "commands: {exec: {a: {file: none.txt}}}\n", "commands.exec.a.file: cannot read"},
      {ok_prompts + "transitions: {exec: {no: exec}}\n", "transitions.exec: key of type bool (quote it)"},
      {ok_prompts + "login: {username: admin}\n", "login.password: missing"},
      {ok_prompts + "login: {password: 7351}\n", "login.password: must be text (quote it), not int"},
      {ok_prompts + "login: {password: x, attempts: 0}\n",
       "login.attempts: must be an integer from 1 to 100"},
      {ok_prompts + "login: {password: x, delay: -1}\n",
       "login.delay: must be a number of seconds from 0 to 3600"},
      {ok_prompts + "enable: {password: x}\n", "enable.to: unknown state"},
      {"prompts: {enable: '#'}\nenable: {password: x}\n", "enable.from: unknown state"},
      {ok_prompts + "initial_state: config\n", "initial_state: unknown state"},
      {ok_prompts + "newline: \"\\r\\r\"\n", "newline: must be"},
      {ok_prompts + "abbreviations: 1\n", "abbreviations: must be true or false"},
      {"prompts: [\n", "line 2, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    TempDir dir;
    std::string path = dir.write("p.yaml", c.yaml);
    Devsim sim({path});
    // With the input closed, a profile accepted by mistake makes the simulator end with another
    // status instead of waiting for commands.
    sim.close_input();
    // Errors go to the error stream only, so a peer reading the output never takes one for device
    // text.
    EXPECT_EQ(sim.read_to_end(), "");
    EXPECT_EQ(sim.wait(), 2);
    std::string err = sim.error_text();
    EXPECT_TRUE(err.starts_with("devsim: " + path + ": ")) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The row with an unquoted password must be reported by its type; the value itself may not
    // appear in the message.
    EXPECT_EQ(err.find("7351"), std::string::npos) << "a password value leaked: " << err;
  }
}

TEST(DevsimProfile, UsageErrors) {
  TempDir dir;
  std::string path = dir.write("p.yaml", "prompts: {exec: '>'}\n");
  // An empty list is a call without arguments. The last row adds a suffix to the path of a real
  // file, which gives a path in a new directory that cannot exist.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{}, "no profile given"},
      {{path, "--state"}, "--state needs a value"},
      {{path, "--state", "config"}, "--state: unknown state config"},
      {{path, "--colour"}, "unexpected argument --colour"},
      {{path, path}, "unexpected argument"},
      {{dir.write("q.yaml", "") + "-missing"}, "No such file or directory"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    Devsim sim(args);
    sim.close_input();
    EXPECT_EQ(sim.read_to_end(), "");
    // Usage errors share status 2 with broken profiles, so it is the message that tells them
    // apart.
    EXPECT_EQ(sim.wait(), 2);
    std::string err = sim.error_text();
    EXPECT_NE(err.find(message), std::string::npos) << err;
  }
}

std::string file_text(const std::string& path) {
  // Binary mode, so that the comparison sees the bytes of the capture unchanged.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns each "\n" into "\r\n", as the simulator does with its output, so captures stored with
// plain line ends can be compared byte for byte.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(DevsimProfile, ShippedProfilesServeTheirCaptures) {
  const std::string profiles = DEVSIM_PROFILES;
  const std::string outputs = profiles + "/outputs/";
  // Ends with the first prompt, since the greeting and that prompt come before any input is
  // answered.
  const std::string greeting =
      "\r\nHello, this is FRRouting (version 8.4.4).\r\n"
      "Copyright 1996-2005 Kunihiro Ishiguro, et al.\r\n\r\nr1# ";
  // Starts a new simulator for each capture. "terminal length 0" prints nothing and only brings
  // the next prompt, so the expected text is greeting, prompt, capture, prompt.
  auto frr = [&](const std::string& line, const std::string& file) {
    Devsim sim({profiles + "/frr.yaml"});
    sim.send("terminal length 0\n" + line + "\n");
    sim.close_input();
    EXPECT_EQ(sim.read_to_end(), greeting + "r1# " + crlf(file_text(outputs + file)) + "r1# ") << line;
    EXPECT_EQ(sim.wait(), 0);
  };
  frr("show version", "frr_show_version.txt");
  frr("show interface brief", "frr_show_interface_brief.txt");
  frr("show ip route", "frr_show_ip_route.txt");
  // Typed in short form, which also checks that this profile accepts abbreviations.
  frr("sh ip ospf nei", "frr_show_ip_ospf_neighbor.txt");
  frr("show ip bgp summary", "frr_show_ip_bgp_summary.txt");
  frr("show running-config", "frr_show_running_config.txt");

  // Here the commands share one session, and the reply to an unknown command repeats just its
  // first word.
  converse_with(profiles + "/linux.yaml", {},
                {{"", "h1:~$ "},
                 {"uname -a\n", crlf(file_text(outputs + "linux_uname_a.txt")) + "h1:~$ "},
                 {"ip -o addr\n", crlf(file_text(outputs + "linux_ip_o_addr.txt")) + "h1:~$ "},
                 {"frobnicate --all\n", "-bash: frobnicate: command not found\r\nh1:~$ "}});
}

TEST(DevsimProfile, IosLikeProfileDialogs) {
  Devsim sim({std::string(DEVSIM_PROFILES) + "/classic.yaml"});
  // Sends the whole conversation at once. The input is never closed: the confirmed reload at the
  // end has to finish the session, otherwise read_to_end() would run into its time limit.
  sim.send(
      "admin\nlab\nenable\nsecret\nterm len 0\nsh clock\nshow bogus\nconf t\nint Gi0/1\nend\nreload\n\n");
  std::string out = sim.read_to_end();
  EXPECT_EQ(sim.wait(), 0);
  // Nothing is echoed on pipes, so successive prompts stand side by side in the output.
  for (const char* part : {"Username: Password: R1>Password: R1#R1#*12:00:00.000 UTC Thu Dec 17 2026\r\nR1#",
                           "% Invalid input detected at '^' marker.\r\n\r\nR1#R1(config)#R1(config-if)#R1#",
                           "Proceed with reload? [confirm]\r\nReload requested by admin.\r\n"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n--- in ---\n" << out;
  EXPECT_TRUE(out.ends_with("Reload requested by admin.\r\n")) << out;
}

// On a terminal, the echo is the terminal's own: typed lines come back, the password does not,
// and every line end reaches the peer as one "\r\n".
TEST(DevsimTerminal, EchoComesFromTheTerminal) {
  TempDir dir;
  std::string path = dir.write("p.yaml", router_profile());
  int master = -1;
  // The child gets the new terminal as its input, output and error stream; the parent talks to it
  // through master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(DEVSIM_PROGRAM, DEVSIM_PROGRAM, path.c_str(), static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit leaves at once, without running the
    // exit handlers copied from the test program.
    _exit(127);
  }
  std::string seen;
  // Reads until the marker appears and returns all the text, not just the marker, so anything
  // unexpected before or after it fails the comparison. Everything also goes into seen for the
  // checks at the end.
  auto until = [&](const std::string& marker) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (text.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      read_more(master, text, 100ms);
    seen += text;
    return text;
  };
  // The ASSERT macro returns without a value, so this lambda must not return anything.
  auto type = [&](const std::string& line) {
    ASSERT_EQ(write(master, line.data(), line.size()), ssize_t(line.size()));
  };
  EXPECT_EQ(until("Username: "), kBanner);
  // The Enter key sends "\r", which the terminal turns into a line end for the program.
  type("admin\r");
  EXPECT_EQ(until("Password: "), "admin\r\nPassword: ");
  type(std::string(kPassword) + "\r");
  // Only the line end comes back: the typed password is not echoed, but the cursor still moves to
  // a new line.
  EXPECT_EQ(until("R1>"), "\r\nR1>");
  type("enable\r");
  EXPECT_EQ(until("Password: "), "enable\r\nPassword: ");
  type(std::string(kSecret) + "\r");
  EXPECT_EQ(until("R1#"), "\r\nR1#");
  type("show clock\r");
  EXPECT_EQ(until("R1#"), "show clock\r\n12:00\r\nR1#");
  type("\x03");  // an interrupt key is input to a device, never a signal that ends it
  type("exit\r");
  // Takes in the echo of "exit" before waiting, so that it is part of seen too.
  until("\n");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(master);
  // Looks through all that the terminal sent back during the session, not only the replies to the
  // password prompts.
  EXPECT_EQ(seen.find(kPassword), std::string::npos);
  EXPECT_EQ(seen.find(kSecret), std::string::npos);
}

}  // namespace
