// Connections to the device simulator through the framework device: login, enable, prompts,
// outputs, configuration, error patterns, dialogs, time limits and faults.
#include "trasko/connection.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devsim_device.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "trasko/errors.hpp"
#include "trasko/manager.hpp"

namespace {

using namespace trasko_test;
using dyn::Value;
using Clock = std::chrono::steady_clock;

// The reference points at the connection object held under the device's "cli" attribute, so it is
// good for as long as the device keeps that object. A missing or differently typed attribute value
// makes the cast give null, and the throw turns that into an ordinary test failure instead of a
// null dereference.
trasko::Connection& cli(const Value& device) {
  auto* c = dyn::getattr(device, "cli").as<trasko::Connection>();
  if (!c) throw std::runtime_error("no connection under the alias 'cli'");
  return *c;
}

// Gives the prompt text exactly as matched, trailing blank included: "r1# " for the frr profile
// but "R1#" for classic, and the tests compare it whole. It goes through the session, so it is
// called after a connect.
std::string last_prompt(const Value& device) {
  return cli(device).session()->last_match();
}

// The defaults are the pair the simulator accepts. Login tests override one of them at a time to
// provoke a refusal at a chosen stage.
Value ios_device(const std::string& password = kPassword, const std::string& secret = kSecret) {
  return make_device("R1", "classic", "classic", credentials(password, secret));
}

// Appends to the list held by the service itself, so the pattern stays in force for later calls of
// that service on the same device. The tests build their own devices, which keeps an added pattern
// local to one test.
void append_pattern(const Value& device, const char* service, const std::string& pattern) {
  dyn::call_method(dyn::getattr(dyn::getattr(device, service), "error_pattern"), "append", {Value(pattern)});
}

// The pattern is a regular expression, so the caret has to be escaped to match the literal '^' in
// the device's message; the backslash is doubled for the C++ literal. The final dot is unescaped
// and matches the message's full stop as it would another character.
const std::string kInvalidInput = "% Invalid input detected at '\\^' marker.";

struct CaptureCase {
  const char* command;
  const char* file;
};

TEST(Connection, FrrOutputsAreTheCapturesExactly) {
  Value r1 = make_device("r1", "frr", "frr");
  connect(r1);
  EXPECT_EQ(last_prompt(r1), "r1# ");
  for (const CaptureCase& c : {CaptureCase{"show version", "frr_show_version.txt"},
                               CaptureCase{"show interface brief", "frr_show_interface_brief.txt"},
                               CaptureCase{"show ip route", "frr_show_ip_route.txt"},
                               CaptureCase{"show ip bgp summary", "frr_show_ip_bgp_summary.txt"},
                               CaptureCase{"show running-config", "frr_show_running_config.txt"}}) {
    // Equality with the capture, not a search, means that neither the echoed command nor the
    // prompt that follows may remain in the result. The command is printed on a mismatch to tell
    // the loop's cases apart.
    EXPECT_EQ(dyn::str(execute(r1, c.command)), capture(c.file)) << c.command;
  }
  // A command with no output gives an empty text.
  EXPECT_EQ(dyn::str(execute(r1, "terminal length 0")), "");
  // The shell's own rejection is a failure of the command, with no pattern added by the caller.
  EXPECT_THROW(execute(r1, "show bogus"), trasko::SubCommandFailure);
}

TEST(Connection, LinuxShellOutputsAndNoConfigurationMode) {
  Value h1 = make_device("h1", "linux", "linux");
  connect(h1);
  EXPECT_EQ(last_prompt(h1), "h1:~$ ");
  EXPECT_EQ(dyn::str(execute(h1, "uname -a")), capture("linux_uname_a.txt"));
  EXPECT_EQ(dyn::str(execute(h1, "ip route")), capture("linux_ip_route.txt"));
  EXPECT_EQ(dyn::str(execute(h1, "hostname")), "h1");
  // The refusal must leave the shell usable: the command after it still runs and gives its own,
  // empty output, with nothing left over from the attempt.
  EXPECT_THROW(dyn::call(dyn::getattr(h1, "configure"), {Value("hostname x")}), trasko::SubCommandFailure);
  EXPECT_EQ(dyn::str(execute(h1, "true")), "");
}

TEST(Connection, LoginAndEnableReachThePrivilegedPrompt) {
  Value r1 = ios_device();
  connect(r1);
  EXPECT_EQ(last_prompt(r1), "R1#");
  // The simulator's clock is a fixed text, so it can be compared whole here and in other tests,
  // where it serves as a cheap check that a session still answers.
  EXPECT_EQ(dyn::str(execute(r1, "show clock")), "*12:00:00.000 UTC Thu Dec 17 2026");
  EXPECT_NE(dyn::str(execute(r1, "show version")).find("R1 uptime is 2 days"), std::string::npos);
}

TEST(Connection, CredentialsFallBackOnTheTestbeds) {
  // R1 gives no credentials at all, R2's connection only its enable secret: both log in with the
  // testbed's and reach the privileged prompt.
  std::string block = "{command: [" + std::string(DEVSIM_PROGRAM) + ", " + profile("classic") + "]";
  std::string defaults = "      defaults: {alias: cli}\n";
  std::string path = testing::TempDir() + "credentials-" + std::to_string(getpid()) + ".yaml";
  // The text in block lacks its closing brace on purpose. R1 and R3 close it at once with "}",
  // while R2 first adds a credentials entry inside it and then closes both. The defaults line is
  // indented to sit beside cli under connections.
  std::ofstream(path) << "testbed:\n  credentials:\n"
                      << "    default: {username: " << kUser << ", password: " << kPassword << "}\n"
                      << "    enable: {password: wrong}\n"
                      << "devices:\n"
                      << "  R1:\n    os: classic\n    credentials: {enable: {password: " << kSecret
                      << "}}\n    connections:\n      cli: " << block << "}\n"
                      << defaults << "  R2:\n    os: classic\n    connections:\n      cli: " << block
                      << ", credentials: {enable: {password: " << kSecret << "}}}\n"
                      << defaults << "  R3:\n    os: classic\n    connections:\n      cli: " << block << "}\n"
                      << defaults;
  register_all();
  Value loader(dyn::import_module("tolvar.topology.loader"));
  Value testbed = dyn::call(dyn::getattr(loader, "load"), {Value(path)});
  // The file can go as soon as load returns, since the devices are used from the loaded testbed
  // from here on.
  std::remove(path.c_str());
  Value devices = dyn::getattr(testbed, "devices");
  // The testbed's own enable password is "wrong", so reaching "R1#" shows that the nearer enable
  // secret won: the device's for R1, the connection's for R2. The user name and login password are
  // given nowhere but in the testbed, so they must have been merged in from there.
  for (const char* name : {"R1", "R2"}) {
    Value device = dyn::getitem(devices, Value(name));
    connect(device);
    EXPECT_EQ(last_prompt(device), "R1#") << name;  // the profile's own host name
    dyn::call_method(device, "disconnect");
  }
  // R3 takes the testbed's enable secret too, which the device refuses.
  try {
    connect(dyn::getitem(devices, Value("R3")));
    ADD_FAILURE() << "R3 connected";
  } catch (const trasko::ConnectionError& e) {
    EXPECT_NE(e.text().find("wrong enable secret"), std::string::npos) << e.text();
  }
}

TEST(Connection, ConfigureWalksTheModesAndComesBack) {
  Value r1 = ios_device();
  connect(r1);
  // The caller gives just the four configuration lines; "configure terminal" and "end" in the
  // expected text are added by the service. Unlike the output of execute, the result keeps prompts
  // and echoed lines, from the prompt before the first command to the one after the last.
  Value out = dyn::call(dyn::getattr(r1, "configure"),
                        {text_list({"hostname R1", "interface Gi0/1", "description uplink", "no shutdown"})});
  EXPECT_EQ(dyn::str(out),
            "R1#configure terminal\n"
            "R1(config)#hostname R1\n"
            "R1(config)#interface Gi0/1\n"
            "R1(config-if)#description uplink\n"
            "R1(config-if)#no shutdown\n"
            "R1(config-if)#end\n"
            "R1#");
  EXPECT_EQ(last_prompt(r1), "R1#");
  Value frr = make_device("r1", "frr", "frr");
  connect(frr);
  // A text is taken line by line, blank lines skipped, indentation kept.
  Value text = dyn::call(dyn::getattr(frr, "configure"), {Value("router ospf\n\n exit\n")});
  // Two blanks stand before "exit": one ends the prompt "r1(config-router)# ", the other is the
  // line's own indentation. Stripping the line would leave one.
  EXPECT_NE(dyn::str(text).find("r1(config-router)#  exit"), std::string::npos) << dyn::str(text);
  EXPECT_EQ(last_prompt(frr), "r1# ");
}

TEST(Connection, ErrorPatternsTurnRejectionsIntoFailures) {
  Value r1 = ios_device();
  connect(r1);
  // Without a pattern, the rejection is just output.
  EXPECT_NE(dyn::str(execute(r1, "show bogus")).find("% Invalid input"), std::string::npos);
  // The same command was accepted just above on the same connection, so the pattern list has to be
  // consulted at the time of the call, not fixed when connecting. execute and configure have
  // separate lists, hence the two appends.
  append_pattern(r1, "execute", kInvalidInput);
  append_pattern(r1, "configure", kInvalidInput);
  try {
    execute(r1, "show bogus");
    FAIL() << "no failure";
  } catch (const trasko::SubCommandFailure& e) {
    EXPECT_NE(e.text().find("'show bogus'"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("device 'R1'"), std::string::npos) << e.text();
    EXPECT_NE(e.output().find("% Invalid input detected at '^' marker."), std::string::npos);
    // The exception is also usable as a dynamic value: its clone, wrapped in a Value, must offer
    // the same device output as the C++ accessor.
    EXPECT_EQ(dyn::str(dyn::getattr(Value(e.clone()), "output")), e.output());
  }
  // The rejected line comes second, so the failure happens while the session is already inside
  // configuration mode. The prompt expected afterwards is "R1#", even with "hostname R2" ahead of
  // the rejected line.
  EXPECT_THROW(dyn::call(dyn::getattr(r1, "configure"), {text_list({"hostname R2", "bogus line"})}),
               trasko::SubCommandFailure);
  // The failed configuration left configuration mode: the session goes on as before.
  EXPECT_EQ(last_prompt(r1), "R1#");
  EXPECT_EQ(dyn::str(execute(r1, "show clock")), "*12:00:00.000 UTC Thu Dec 17 2026");
  // A pattern given to one call replaces the service's for that call.
  EXPECT_NO_THROW(execute(r1, "show bogus", {{"error_pattern", text_list({})}}));
}

TEST(Connection, DialogsAnswerTheDevicesQuestions) {
  Value r1 = ios_device();
  connect(r1);
  Value dialog_module = Value(dyn::import_module("trasko.dialog"));
  Value statement = dyn::getattr(dialog_module, "Statement");
  Value dialog_class = dyn::getattr(dialog_module, "Dialog");
  // An action may be a callable; its text result is the answer.
  Value answer = Value(dyn::Function::make("answer", {{"reply"}}, [](dyn::Args& a) { return a[0]; }));
  // Brackets and the question mark are escaped because the prompt is matched as a regular
  // expression, and "$" demands that the question, with its trailing blank, is the last thing
  // received. The args dictionary supplies the callable's parameter by name: its key "reply" is
  // the name declared for answer.
  Value copy_dialog = dyn::call(
      dialog_class, {dyn::list({dyn::call(statement, {Value(R"(Destination filename \[.*\]\? $)"), answer},
                                          {{"args", dyn::dict({{Value("reply"), Value("")}})}})})});
  // The dialog is passed for this call alone, under the keyword "reply", which is unrelated to the
  // callable's parameter of the same name.
  std::string out = dyn::str(execute(r1, "copy running-config startup-config", {{"reply", copy_dialog}}));
  EXPECT_NE(out.find("Building configuration...\n[OK]"), std::string::npos) << out;
  // Two questions in a row need a statement that keeps the dialog going.
  Value delete_dialog = dyn::call(
      dialog_class, {dyn::list({dyn::call(statement, {Value(R"(Delete filename \[\]\? $)"), Value("")},
                                          {{"loop_continue", Value(true)}}),
                                dyn::call(statement, {Value(R"(\[confirm\])"), Value("n")},
                                          {{"loop_continue", Value(true)}})})});
  // The device asks for a file name and then for confirmation. The answer "n" to the second
  // question makes it abort, so the expected error text proves that both statements were used.
  out = dyn::str(execute(r1, "delete flash:old.bin", {{"reply", delete_dialog}}));
  EXPECT_NE(out.find("%Error deleting: aborted"), std::string::npos) << out;
  // "sendline(n)" is the action language's form of the same answer.
  Value sendline_dialog = dyn::call(
      dialog_class, {dyn::list({dyn::call(statement, {Value(R"(Delete filename \[\]\? $)"), Value("")},
                                          {{"loop_continue", Value(true)}}),
                                dyn::call(statement, {Value(R"(\[confirm\])"), Value("sendline(n)")},
                                          {{"loop_continue", Value(true)}})})});
  out = dyn::str(execute(r1, "delete flash:old.bin", {{"reply", sendline_dialog}}));
  EXPECT_NE(out.find("%Error deleting: aborted"), std::string::npos) << out;
  // Being back at the prompt shows that neither aborted deletion left a question waiting, which
  // would swallow the next command as its answer.
  EXPECT_EQ(last_prompt(r1), "R1#");
}

// Binary mode keeps line endings as written. A file that cannot be opened gives an empty string,
// which would satisfy a check that some text is absent, so callers also check for text that must
// be present.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id keeps test processes running side by side from sharing a file; within one process
// the stem has to differ. Nothing is created here, just the name.
std::string temp_path(const std::string& stem) {
  return (std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(getpid()))).string();
}

TEST(Connection, InitCommandsReplaceTheFamilysAndConfigurationIsApplied) {
  std::string path = temp_path("trasko-init");
  // A file left by an earlier process with the same id could otherwise be mistaken for this run's
  // log.
  std::filesystem::remove(path);
  {
    // The device lives in an inner block so that it is released before the log is read.
    Value r1 = ios_device();
    connect(r1, {{"logfile", Value(path)},
                 {"init_exec_commands", text_list({"terminal width 511"})},
                 {"init_config_commands", text_list({"hostname R1"})}});
    EXPECT_EQ(last_prompt(r1), "R1#");
  }
  std::string log = read_file(path);
  std::filesystem::remove(path);
  EXPECT_NE(log.find("R1#terminal width 511"), std::string::npos) << log;
  // Finding the given command alone would not tell replacing from adding; the absence of "terminal
  // length" does.
  EXPECT_EQ(log.find("terminal length"), std::string::npos) << log;
  EXPECT_NE(log.find("R1(config)#hostname R1"), std::string::npos) << log;
}

TEST(Connection, SlowCommandFinishesWithinItsTimeout) {
  Value r1 = ios_device();
  connect(r1);
  // The limit given as a keyword applies to this one call, in contrast to setting the service's
  // timeout attribute, which changes the limit for later calls too.
  EXPECT_EQ(dyn::str(execute(r1, "show logging", {{"timeout", Value(20)}})),
            "Syslog logging: enabled (0 messages dropped)");
}

TEST(Connection, HungCommandTimesOutAndLeavesNoProcess) {
  Value r1 = ios_device();
  connect(r1);
  // The process id is taken while the session is alive, because after the timeout the connection
  // can no longer be relied on to give it.
  pid_t pid = cli(r1).session()->pid();
  dyn::setattr(dyn::getattr(r1, "execute"), "timeout", Value(1));
  auto start = Clock::now();
  try {
    execute(r1, "show tech-support");
    FAIL() << "no timeout";
  } catch (const trasko::SubCommandTimeout& e) {
    EXPECT_NE(e.text().find("'show tech-support'"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("1 seconds"), std::string::npos) << e.text();
  }
  // The command's limit is one second; the wider bound leaves room for ending the program on a
  // slow machine while still catching a wait that ignores the limit.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  EXPECT_TRUE(gone(pid));
  // A timed-out connection is not reopened behind the caller's back: the next command fails as a
  // connection error until connect is called again.
  EXPECT_THROW(execute(r1, "show clock"), trasko::ConnectionError);
}

TEST(Connection, DroppedSessionIsNoLongerConnected) {
  Value r1 = ios_device();
  connect(r1);
  EXPECT_TRUE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  // Losing the session during a command is reported as a connection error, which sets it apart
  // from a command the device merely rejected.
  EXPECT_THROW(execute(r1, "test crash"), trasko::ConnectionError);
  EXPECT_FALSE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  // Connecting again opens a new session.
  connect(r1);
  EXPECT_TRUE(dyn::truthy(dyn::call_method(r1, "is_connected")));
}

// One row of the bad-login table: what labels the case in failure messages, password and secret
// are handed to the device, and expected is the cause the error must name.
struct BadLogin {
  const char* what;
  std::string password, secret, expected;
};

TEST(Connection, BadLoginsAreConnectionErrorsThatNameNoSecret) {
  // One value is wrong per row. The second row needs the right password, since the enable secret
  // comes into play after the login has succeeded.
  for (const BadLogin& c : {BadLogin{"password", "pw-wrong-4711", kSecret, "wrong credentials"},
                            BadLogin{"secret", kPassword, "en-wrong-0815", "wrong enable secret"}}) {
    Value r1 = ios_device(c.password, c.secret);
    try {
      connect(r1);
      ADD_FAILURE() << c.what << ": connected";
    } catch (const trasko::ConnectionError& e) {
      std::string text = e.text();
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
      EXPECT_NE(text.find("device 'R1'"), std::string::npos) << text;
      EXPECT_NE(text.find("connection 'cli'"), std::string::npos) << text;
      // Both values of the row are searched for, the accepted one as well as the refused one, so
      // the message may quote neither.
      EXPECT_EQ(text.find(c.password), std::string::npos) << text;
      EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    }
    EXPECT_FALSE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  }
}

TEST(Connection, UnknownProgramIsAConnectionError) {
  // The missing program must surface as the connection's own error with its path quoted, not as a
  // session that starts and then falls silent.
  Value r1 = make_device("R1", "classic", "", Value(), {"/nonexistent/program-h7"});
  try {
    connect(r1);
    FAIL() << "connected";
  } catch (const trasko::ConnectionError& e) {
    EXPECT_NE(e.text().find("cannot start '/nonexistent/program-h7'"), std::string::npos) << e.text();
  }
  // A program that ends before any prompt.
  Value r2 = make_device("R2", "classic", "", Value(), {"true"});
  EXPECT_THROW(connect(r2), trasko::ConnectionError);
}

// The block is a connection written as a YAML flow mapping, and expected is the cause alone,
// without the prefix the test puts before it.
struct ClientFault {
  const char* block;
  const char* expected;
};

TEST(Connection, ClientFaultsAreConnectionErrorsNamingTheCause) {
  // Both faults arise without a real remote host: port 1 on the loopback address normally has no
  // listener and refuses at once, and names under ".invalid" are reserved so as not to resolve.
  for (const ClientFault& c :
       {ClientFault{"{protocol: ssh, ip: 127.0.0.1, port: 1}", "connection refused"},
        ClientFault{"{protocol: ssh, ip: nonexistent.invalid, port: 22}", "unknown host"}}) {
    Value h = device_with_block("h9", c.block, credentials("pw-3e1d0", ""));
    try {
      connect(h, {{"timeout", Value(20)}});
      ADD_FAILURE() << c.block << ": connected";
    } catch (const trasko::ConnectionError& e) {
      // The whole message is compared, so the client's raw wording may not trail after the cause.
      EXPECT_EQ(e.text(), std::string("Failed to connect to device 'h9' (connection 'cli'): ") + c.expected);
    }
  }
}

TEST(Connection, TranscriptMasksPasswords) {
  std::string path = temp_path("trasko-log");
  std::filesystem::remove(path);
  {
    Value r1 = ios_device();
    connect(r1, {{"logfile", Value(path)}});
    execute(r1, "show clock");
  }
  std::string log = read_file(path);
  std::filesystem::remove(path);
  // The user name stays readable while the password is masked, so the log still shows how far a
  // login got.
  EXPECT_NE(log.find("Username: admin"), std::string::npos) << log;
  EXPECT_NE(log.find("Password: ******"), std::string::npos) << log;
  EXPECT_NE(log.find("*12:00:00.000 UTC"), std::string::npos) << log;
  // Neither the login password nor the enable secret appears anywhere but masked.
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
}

// Programs started ahead are taken over by the connects that follow: the connection runs on the
// program already started, and its transcript misses nothing of what the program said first.
TEST(Connection, PrestartedProgramsAreTakenOverOrEnded) {
  Value r1 = make_device("r1", "frr", "frr"), r2 = make_device("r2", "frr", "frr");
  Value never = make_device("r3", "frr", "frr");
  // Entries pair a device with an alias: an empty Value names none, and "cli" names the connection
  // explicitly. The last entry uses an alias r1 does not have, and the call has to tolerate it
  // without throwing or spoiling r1's valid entry.
  trasko::prestart({{r1, Value()}, {r2, Value("cli")}, {never, Value()}, {r1, Value("nosuch")}});
  std::string log = temp_path("trasko-prestart");
  std::filesystem::remove(log);
  connect(r1, {{"logfile", Value(log)}});
  connect(r2);
  EXPECT_EQ(dyn::str(execute(r1, "show version")), capture("frr_show_version.txt"));
  // The greeting is printed at program start, possibly before connect supplies the log file, so
  // output received ahead must be kept and written to the log afterwards.
  EXPECT_NE(read_file(log).find("Hello, this is FRRouting"), std::string::npos) << read_file(log);
  // Noted before end_prestarted so that the check at the end can show that this very program
  // survived the call.
  pid_t r1_program = cli(r1).session()->pid();
  // A program never taken over is ended; its device's connect starts one afresh. Programs taken
  // over are the connections' own.
  trasko::end_prestarted();
  connect(never);
  EXPECT_EQ(dyn::str(execute(never, "show version")), capture("frr_show_version.txt"));
  EXPECT_FALSE(gone(r1_program));
  std::filesystem::remove(log);
}

// Programs started ahead are logged in ahead, all at once: their connects take the logged-in
// sessions over, with the login dialogue in the transcript (secrets masked), or report the login's
// failure as their own login would.
TEST(Connection, LoginsAheadAreTakenOverOrReportTheirFailure) {
  Value good = ios_device();
  Value bad = make_device("R2", "classic", "classic", credentials("pw-wrong-4711", kSecret));
  // One of the two logins is bound to fail, yet prestart itself must not throw; the failure is
  // held back until the connect of the device concerned.
  trasko::prestart({{good, Value()}, {bad, Value()}});
  std::string log = temp_path("trasko-login-ahead");
  std::filesystem::remove(log);
  connect(good, {{"logfile", Value(log)}});
  EXPECT_EQ(last_prompt(good), "R1#");
  EXPECT_EQ(dyn::str(execute(good, "show clock")), "*12:00:00.000 UTC Thu Dec 17 2026");
  std::string transcript = read_file(log);
  EXPECT_NE(transcript.find("Username: admin"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Password: ******"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find(kPassword), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find(kSecret), std::string::npos) << transcript;
  try {
    connect(bad);
    ADD_FAILURE() << "connected with a wrong password";
  } catch (const trasko::ConnectionError& e) {
    // This is the same wording as for a login made by connect itself, so callers cannot tell from
    // the error that the attempt was made ahead.
    EXPECT_EQ(e.text(), "Failed to connect to device 'R2' (connection 'cli'): wrong credentials");
  }
  trasko::end_prestarted();
  std::filesystem::remove(log);
}

TEST(Connection, ForkedChildUsesTheSessionThenTheParentGoesOn) {
  Value r1 = ios_device();
  connect(r1);
  pid_t child = fork();
  // The child reports through its exit status because its gtest results would not reach the
  // parent. Leaving by _exit skips destructors and exit handlers, so the child does not tear down
  // the session that the parent goes on using.
  if (child == 0) {
    bool ok = dyn::str(execute(r1, "show clock")) == "*12:00:00.000 UTC Thu Dec 17 2026";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // Parent and child share one session, so the parent waits for the child to finish before sending
  // anything; commands from both at once would mix their output.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has meaning just for a normal exit, so WIFEXITED is tested first; a child
  // killed by a signal fails the check too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  EXPECT_NE(dyn::str(execute(r1, "show ip interface brief")).find("Loopback0"), std::string::npos);
}

TEST(Connection, HundredCommandsInARow) {
  Value r1 = make_device("r1", "frr", "frr");
  connect(r1);
  std::string expected = capture("frr_show_version.txt");
  // Exact comparison on each round catches output left over from one command and read as part of
  // the next. ASSERT stops at the first mismatch, since later rounds would then fail for the same
  // reason, and the round number is printed.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(dyn::str(execute(r1, "show version")), expected) << i;
}

TEST(Connection, SeveralCommandsGiveOutputsByCommand) {
  Value r1 = make_device("r1", "frr", "frr");
  connect(r1);
  // Given a list instead of one text, execute returns a mapping keyed by the command text. The
  // length check makes sure it holds no entries beyond the two commands.
  Value both = dyn::call(dyn::getattr(r1, "execute"), {text_list({"show version", "show ip route"})});
  EXPECT_EQ(dyn::str(dyn::getitem(both, Value("show ip route"))), capture("frr_show_ip_route.txt"));
  EXPECT_EQ(dyn::len(both), 2u);
}

}  // namespace
