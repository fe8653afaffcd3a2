// The pseudo-terminal session on its own: spawning, matching, closing, transcripts.
#include "trasko/session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "dyn/errors.hpp"
#include "dyn/files.hpp"

namespace {

using namespace std::chrono_literals;
using trasko::Expected;
using trasko::Session;

trasko::Pattern re(const char* p) {
  return dyn::re::compile(p);
}

bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0;
}

TEST(Session, EchoedInputIsMatchedAndConsumed) {
  Session s({"cat"}, {});
  ASSERT_TRUE(s.sendline("first line"));
  Expected got = s.expect({re("nothing"), re("first (\\w+)")}, 20s);
  ASSERT_EQ(got.kind, Expected::Kind::Matched);
  EXPECT_EQ(got.index, 1);
  EXPECT_EQ(got.before, "");
  EXPECT_EQ(got.match, "first line");
  EXPECT_EQ(s.last_match(), "first line");
  // The earliest match wins, whatever the order of the patterns.
  s.sendline("alpha beta");
  got = s.expect({re("beta"), re("alpha")}, 20s);
  EXPECT_EQ(got.index, 1);
  EXPECT_TRUE(s.alive());
}

TEST(Session, LongOutputIsMatchedAcrossReadsAndLines) {
  Session s({"seq", "1", "30000"}, {});
  Expected got = s.expect({re("29999\r\n30000\r\n")}, 20s);
  ASSERT_EQ(got.kind, Expected::Kind::Matched);
  EXPECT_EQ(got.before.rfind("1\r\n2\r\n3\r\n", 0), 0u);
  EXPECT_EQ(got.before.size(), 198880u);  // the lines before, each ending "\r\n"
}

TEST(Session, TimeoutAndClosedKeepWhatArrived) {
  Session s({"echo", "goodbye"}, {});
  Expected got = s.expect({re("never")}, 20s);
  EXPECT_EQ(got.kind, Expected::Kind::Closed);
  EXPECT_EQ(got.before, "goodbye\r\n");
  EXPECT_FALSE(s.alive());

  Session quiet({"cat"}, {});
  quiet.send("partial");
  got = quiet.expect({re("never")}, 200ms);
  EXPECT_EQ(got.kind, Expected::Kind::Timeout);
  EXPECT_EQ(got.before, "partial");
}

TEST(Session, CloseEndsAndReapsTheProgram) {
  pid_t pid;
  {
    Session s({"sleep", "300"}, {});
    pid = s.pid();
    EXPECT_TRUE(s.alive());
    s.close();
    EXPECT_FALSE(s.alive());
    EXPECT_TRUE(gone(pid));
  }
  {
    Session s({"sleep", "300"}, {});
    pid = s.pid();
  }
  EXPECT_TRUE(gone(pid));
}

TEST(Session, UnknownProgramIsAnOSError) {
  try {
    Session s({"no-such-program-h7"}, {});
    FAIL() << "started";
  } catch (const dyn::OSError& e) {
    EXPECT_EQ(e.text(), "cannot start 'no-such-program-h7': No such file or directory");
  }
}

TEST(Session, StdoutTranscriptMasksSecrets) {
  testing::internal::CaptureStdout();
  {
    Session s({"cat"}, {"", true});
    s.send("user\r");
    s.expect({re("user\r\nuser\r\n")}, 20s);
    s.send_secret_line("pw-91c2e");
    // This terminal echoes what is typed (devices turn the echo off while they ask): the echo is
    // masked in the transcript too, but the session itself still reads the real text.
    EXPECT_EQ(s.expect({re("pw-91c2e\r\npw-91c2e\r\n")}, 20s).kind, Expected::Kind::Matched);
    s.close();
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "user\r\nuser\r\n************\r\n******\r\n");
}

TEST(Session, ASecretEchoedInPiecesIsMaskedAcrossReads) {
  // A device that asks with the echo off and then echoes the answer back a few characters at a
  // time, each piece in a read of its own.
  const char* device =
      "stty -echo; printf 'Password: '; read p; stty echo; "
      "while [ -n \"$p\" ]; do rest=${p#???}; printf '%s' \"${p%\"$rest\"}\"; p=$rest; sleep 0.05; done; "
      "printf '\\nr1# '; read q";
  std::string log_path = testing::TempDir() + "secret-pieces-" + std::to_string(getpid()) + ".log";
  std::string console;
  {
    Session s({"sh", "-c", device}, {log_path, false, [&](std::string_view t) { console += t; }});
    ASSERT_EQ(s.expect({re("Password: ")}, 20s).kind, Expected::Kind::Matched);
    s.send_secret_line("pw-91c2e-lab");
    Expected got = s.expect({re("r1# ")}, 20s);
    ASSERT_EQ(got.kind, Expected::Kind::Matched);
    EXPECT_EQ(got.before, "pw-91c2e-lab\r\n");  // the session itself reads the real text
  }
  std::string log = dyn::read_file(log_path);
  std::remove(log_path.c_str());
  for (const std::string& transcript : {log, console}) {
    EXPECT_EQ(transcript, "Password: ************\r\nr1# ");
    EXPECT_EQ(transcript.find("pw-9"), std::string::npos) << transcript;
  }
}

TEST(Session, ForkedChildDoesNotEndTheParentsProgram) {
  Session s({"cat"}, {});
  pid_t child = fork();
  if (child == 0) {
    s.sendline("from child");
    bool ok = s.expect({re("from child\r\n")}, 20s).kind == Expected::Kind::Matched;
    s.close();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(s.alive());
  s.sendline("from parent");
  EXPECT_EQ(s.expect({re("from parent\r\n")}, 20s).kind, Expected::Kind::Matched);
}

}  // namespace
