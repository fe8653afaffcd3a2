// The test TFTP server and the simulator's storage commands together: a simulated device copies a
// configuration file from the server into its running configuration, stores other files, deletes
// them after its confirmation question, and says why a copy failed.
#include "peers/tftpd.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// Runs devsim on pipes with the whole input at once and returns everything it wrote.
std::string run_devsim(const std::string& profile, const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep the write end of its own input, or it would never see the end of that
  // input.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args{DEVSIM_PROGRAM, profile};
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, DEVSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While the parent holds this write end, the read loop below cannot reach end of file, even
  // after the child exits.
  close(out[1]);
  // The input is written before any output is read, so it has to fit in the pipe's buffer; the few
  // short commands of these tests do.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  std::string output;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

// Puts the device profile beside the served directory, not in it: for a server on port 40000 the
// path is /tmp/devsim-40000.yaml. The port keeps profiles of servers running at the same time
// apart. `store` must come indented, as it is the body of the last YAML key.
std::string write_profile(const peers::Tftpd& tftpd, const std::string& store) {
  std::string path =
      (tftpd.dir() / "../").lexically_normal().string() + "devsim-" + std::to_string(tftpd.port()) + ".yaml";
  std::ofstream(path) << "hostname: R1\nnewline: \"\\n\"\nprompts: {enable: \"{hostname}#\"}\nstore:\n"
                      << store;
  return path;
}

class TftpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = peers::Tftpd::unavailable(); !why.empty()) GTEST_SKIP() << why;
    tftpd_ = std::make_unique<peers::Tftpd>();
  }
  // The profile lies outside the server's directory, so removing that directory does not take it
  // along. After a skipped SetUp the path is empty and there is nothing to remove.
  void TearDown() override {
    if (!profile_.empty()) std::remove(profile_.c_str());
  }
  // A second call in one test overwrites the same path, so the one name kept in profile_ is enough
  // for the cleanup.
  std::string profile(const std::string& store) { return profile_ = write_profile(*tftpd_, store); }
  std::string url(const std::string& name) const { return "tftp://" + tftpd_->address() + "/" + name; }

  std::unique_ptr<peers::Tftpd> tftpd_;
  std::string profile_;
};

TEST_F(TftpdTest, CopyIntoTheRunningConfigurationThenShowIt) {
  // The file has 40 bytes, but the blank "\r\n" line is not counted or shown: 13 + 25 = 38 bytes
  // are copied. With the 12 bytes of "hostname R1\n" the running configuration then comes to 50.
  tftpd_->add("cfg/r1.cfg", "interface lo\n ip address 192.0.2.1/32\n\r\n");
  std::string p =
      profile("  header: \"Current configuration : {bytes} bytes\\n\"\n  config: \"hostname R1\\n\"\n");
  // The empty line after the copy command answers the filename question with its default. The
  // input is not echoed, so the reply follows the question directly.
  std::string out = run_devsim(p, "copy " + url("cfg/r1.cfg") + " running-config\n\nshow running-config\n");
  EXPECT_EQ(out,
            "R1#Destination filename [running-config]? [OK - 38 bytes]\n"
            "R1#Current configuration : 50 bytes\nhostname R1\ninterface lo\n ip address 192.0.2.1/32\nR1#");
}

TEST_F(TftpdTest, FailedAndRefusedCopiesSayWhy) {
  std::string p = profile("  config: \"\"\n");
  // The third copy names a missing file too, yet "no" gives the abort message: the answer counts
  // before the file is opened.
  std::string out = run_devsim(p, "copy " + url("missing.cfg") + " running-config\n\n" +
                                      "copy file:///etc/passwd running-config\n\n" + "copy " +
                                      url("missing.cfg") + " running-config\nno\n");
  EXPECT_EQ(out, "R1#Destination filename [running-config]? %Error opening " + url("missing.cfg") +
                     " (No such file or directory)\n"
                     "R1#Destination filename [running-config]? %Error opening file:///etc/passwd "
                     "(Invalid protocol)\n"
                     "R1#Destination filename [running-config]? %Error: copy aborted\nR1#");
  // The refusal text replaces the usual error even though "a" was never added to the server, and
  // {source} in it becomes the URL as typed.
  std::string refusing = profile("  refuse: \"%Error copying {source} (Permission denied)\\n\"\n");
  EXPECT_EQ(
      run_devsim(refusing, "copy " + url("a") + " running-config\n\n"),
      "R1#Destination filename [running-config]? %Error copying " + url("a") + " (Permission denied)\nR1#");
}

TEST_F(TftpdTest, StoredFilesAreDeletedAfterTheConfirmation) {
  tftpd_->add("plugin.bin", "0123456789");
  std::string p = profile("  config: \"\"\n");
  // The answer "n" must keep the file: the first "y" then deletes it without a message, and only
  // the second "y" finds it gone. The confirmation question ends without a newline, so the next
  // prompt stands on the same line.
  std::string out =
      run_devsim(p, "copy " + url("plugin.bin") + " flash:plugin.bin\n\n" + "delete flash:plugin.bin\nn\n" +
                        "delete flash:plugin.bin\ny\n" + "delete flash:plugin.bin\ny\n");
  EXPECT_EQ(out,
            "R1#Destination filename [flash:plugin.bin]? 10 bytes copied\n"
            "R1#Do you want to delete flash:plugin.bin? [confirm]"
            "R1#Do you want to delete flash:plugin.bin? [confirm]"
            "R1#Do you want to delete flash:plugin.bin? [confirm]"
            "%Error deleting flash:plugin.bin (No such file or directory)\nR1#");
}

}  // namespace
