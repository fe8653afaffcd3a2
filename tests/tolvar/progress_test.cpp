#include "tolvar/progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <list>
#include <ranges>
#include <string>
#include <vector>

#include "dyn/re.hpp"

namespace {

TEST(ProgressLine, Format) {
  struct Case {
    tolvar::ProgressState state;
    std::size_t width;
    std::string line;
  };
  const Case cases[] = {
      {{"r1", 3, 10, 2.0}, 43, "r1:  30%|###       | 3/10 [00:02, 1.50it/s]"},
      {{"", 0, 4, 0.0}, 33, "  0%|        | 0/4 [00:00, ?it/s]"},
      {{"", 4, 4, 3725.0}, 34, "100%|####| 4/4 [1:02:05, 0.00it/s]"},
      // More done than announced, or nothing to do at all: a full bar, never past its edges.
      {{"", 5, 4, 1.0}, 33, "125%|#####| 5/4 [00:01, 5.00it/s]"},
      {{"", 0, 0, 1.0}, 30, "100%|#####| 0/0 [00:01, ?it/s]"},
      // Too narrow for a bar: the counts stay.
      {{"dev", 1, 2, 1.0}, 20, "dev:  50% 1/2 [00:01, 1.00it/s]"},
      // No size known: a count instead of a bar.
      {{"r2", 7, std::nullopt, 2.0}, 80, "r2: 7it [00:02, 3.50it/s]"},
      // A description with non-ASCII characters takes one column per character.
      {{"é", 1, 2, 1.0}, 35, "é:  50%|##  | 1/2 [00:01, 1.00it/s]"},
  };
  for (const Case& c : cases) EXPECT_EQ(tolvar::format_progress(c.state, c.width), c.line);
}

// A pipe's two ends, closed at the end of the test.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
};

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  while (::poll(std::vector<pollfd>{{fd, POLLIN, 0}}.data(), 1, 200) > 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(Progress, NotATerminalYieldsEverythingAndWritesNothing) {
  Pipe pipe;
  std::vector<std::string> commands{"show version", "show ip route", "show bgp summary"};
  std::vector<std::string> seen;
  for (const std::string& c : tolvar::progress(commands, "r1", pipe.fds[1])) seen.push_back(c);
  EXPECT_EQ(seen, commands);

  // Sequences without a size, and sequences handed over by value, work the same way.
  std::vector<int> numbers;
  auto odd = std::views::iota(0, 6) | std::views::filter([](int i) { return i % 2; });
  for (int i : tolvar::progress(odd, "", pipe.fds[1])) numbers.push_back(i);
  for (int i : tolvar::progress(std::list<int>{7, 8}, "", pipe.fds[1])) numbers.push_back(i);
  EXPECT_EQ(numbers, (std::vector<int>{1, 3, 5, 7, 8}));

  ::close(pipe.fds[1]);
  pipe.fds[1] = -1;
  EXPECT_EQ(drain(pipe.fds[0]), "");
}

// A pseudo-terminal stands in for the user's terminal; its master side reads what was drawn.
class ProgressTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    struct winsize ws {};
    ws.ws_col = 41;
    ::ioctl(master_, TIOCSWINSZ, &ws);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
  }
  int master_ = -1, slave_ = -1;
};

// The last drawing of the line, up to its end; empty when the output does not end the line.
std::string last_drawing(const std::string& out) {
  if (!out.ends_with("\r\n")) return "";
  std::string drawings = out.substr(0, out.size() - 2);
  return drawings.substr(drawings.rfind('\r') + 1);
}

TEST_F(ProgressTerminal, RedrawsOneLineAndEndsIt) {
  std::vector<int> seen;
  for (int i : tolvar::progress(std::vector<int>{1, 2, 3}, "r1", slave_)) seen.push_back(i);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

  std::string out = drain(master_);
  EXPECT_TRUE(out.starts_with("\rr1:   0%|           | 0/3 [00:00, ?it/s]")) << out;
  // The last drawing is the complete count, within the terminal's width.
  std::string last = last_drawing(out);
  EXPECT_TRUE(bool(dyn::re::fullmatch(R"(r1: 100%\|#+\| 3/3 \[00:00, [0-9.]+it/s\])", last))) << out;
  EXPECT_LE(last.size(), 40u);
}

TEST_F(ProgressTerminal, LeavingTheLoopEarlyStillEndsTheLine) {
  for (int i : tolvar::progress(std::vector<int>{1, 2, 3}, "", slave_))
    if (i == 2) break;
  std::string out = drain(master_);
  EXPECT_TRUE(bool(dyn::re::fullmatch(R"( 33%\|#+ +\| 1/3 \[.*)", last_drawing(out)))) << out;
}

TEST_F(ProgressTerminal, BarDrivenByHand) {
  tolvar::ProgressBar bar("learn", slave_);
  bar.start(2);
  bar.update(2);
  bar.close();
  bar.close();  // a second close adds nothing
  std::string out = drain(master_);
  EXPECT_TRUE(out.starts_with("\rlearn:   0%|")) << out;
  EXPECT_TRUE(bool(dyn::re::fullmatch(R"(learn: 100%.* 2/2 \[.*)", last_drawing(out)))) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

}  // namespace
