// The record of child processes: ending them all, interrupted processes, processes asked to stop,
// workers of a dead parent.
#include "dyn/children.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "dyn/errors.hpp"

namespace {

using namespace std::chrono_literals;

// Whether the process exists and has not ended (an ended child that nobody reaped yet is a zombie,
// state Z, until init collects it).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits (polling, at most ten seconds) until the process is gone; true if it went.
bool goes(pid_t pid) {
  for (int i = 0; i < 1000 && running(pid); ++i) std::this_thread::sleep_for(10ms);
  return !running(pid);
}

// A shell in a process group of its own that starts `sleep` in its group and prints its pid, then
// waits; returns the shell's pid and the sleep's.
std::pair<pid_t, pid_t> program_with_helper() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(fds[1], 1);
    ::execlp("sh", "sh", "-c", "sleep 300 & echo $!; wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[32] = {};
  EXPECT_GT(::read(fds[0], buf, sizeof buf - 1), 0);
  ::close(fds[0]);
  return {pid, static_cast<pid_t>(std::stol(buf))};
}

// Sends a program's pid and its helper's through a pipe, from the process that started them.
void send_pids(int fd, pid_t program, pid_t helper) {
  std::string pids = std::to_string(program) + " " + std::to_string(helper) + "\n";
  if (::write(fd, pids.data(), pids.size()) < 0) ::_exit(2);
}

// Reads them at the pipe's other end (whose writing end the caller still holds, and closes).
std::pair<pid_t, pid_t> received_pids(int fds[2]) {
  ::close(fds[1]);
  char buf[64] = {};
  EXPECT_GT(::read(fds[0], buf, sizeof buf - 1), 0);
  ::close(fds[0]);
  pid_t program = 0, helper = 0;
  EXPECT_EQ(std::sscanf(buf, "%d %d", &program, &helper), 2);
  return {program, helper};
}

// Runs `body` in a forked process; returns its wait status.
template <class F>
int in_child(F&& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return dyn::children::wait_for(pid).value_or(0);
}

// Each SIGALRM sends one byte down the pipe to the child of WaitForGoesOnThroughSignals.
int alarm_pipe = -1;
void on_alarm(int) {
  char byte = 'x';
  if (::write(alarm_pipe, &byte, 1) < 0) return;
}

TEST(Children, WaitForGoesOnThroughSignals) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with status 3 once three signals have reached the parent while it waits.
    ::close(fds[1]);
    char bytes[3];
    for (std::size_t got = 0; got < sizeof bytes;) {
      ssize_t n = ::read(fds[0], bytes + got, sizeof bytes - got);
      if (n <= 0) ::_exit(1);
      got += static_cast<std::size_t>(n);
    }
    ::_exit(3);
  }
  // The reading end stays open here too until the timer is off: a signal after the child's end
  // then writes to a pipe that still has a reader.
  alarm_pipe = fds[1];
  struct sigaction handler {
  }, saved{};
  handler.sa_handler = on_alarm;  // no SA_RESTART: each signal interrupts the wait
  ASSERT_EQ(::sigaction(SIGALRM, &handler, &saved), 0);
  itimerval every_10ms{{0, 10000}, {0, 10000}}, off{};
  ::setitimer(ITIMER_REAL, &every_10ms, nullptr);
  std::optional<int> status = dyn::children::wait_for(pid);
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &saved, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  // Reaped once: nothing is left to wait for, and neither is there for a process that is no child.
  EXPECT_FALSE(dyn::children::wait_for(pid).has_value());
  EXPECT_FALSE(dyn::children::wait_for(::getppid()).has_value());
}

TEST(Children, EndAllEndsEachProgramAndItsGroupAndWaitsForIt) {
  auto [program, helper] = program_with_helper();
  pid_t worker = ::fork();
  if (worker == 0) {
    ::pause();
    ::_exit(0);
  }
  dyn::children::add(program, true);
  dyn::children::add(worker, false);
  EXPECT_TRUE(dyn::children::recorded(program));
  dyn::children::end_all();
  // Reaped here: nothing is left for init to collect, and the program's helper went with it.
  int status;
  EXPECT_EQ(::waitpid(program, &status, WNOHANG), -1);
  EXPECT_EQ(::waitpid(worker, &status, WNOHANG), -1);
  EXPECT_TRUE(goes(helper));
  EXPECT_FALSE(dyn::children::recorded(program));
  EXPECT_FALSE(dyn::children::recorded(worker));
}

TEST(Children, AForkedProcessNeverEndsItsParentsChildren) {
  auto [program, helper] = program_with_helper();
  dyn::children::add(program, true);
  int status = in_child([] {
    dyn::children::end_all();
    ::_exit(dyn::children::recorded(::getppid()) ? 1 : 0);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(running(program));
  EXPECT_TRUE(running(helper));
  dyn::children::end_all();
  EXPECT_FALSE(running(program));
}

TEST(Children, AnInterruptEndsTheChildrenAndExitsWithTheSignalsStatus) {
  for (int sig : {SIGINT, SIGTERM}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int status = in_child([&] {
      dyn::children::InterruptGuard guard;
      auto [program, helper] = program_with_helper();
      dyn::children::add(program, true);
      send_pids(fds[1], program, helper);
      ::raise(sig);
      ::_exit(1);
    });
    auto [program, helper] = received_pids(fds);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    // The interrupted process waited for its program: none is left running.
    EXPECT_FALSE(running(program));
    EXPECT_TRUE(goes(helper));
  }
}

TEST(Children, AnInterruptedWorkerEndsItsOwnChildrenFirst) {
  // An interrupted parent ends its worker, whose own program must not outlive it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int status = in_child([&] {
    dyn::children::InterruptGuard guard;
    int ready[2];
    if (::pipe(ready) != 0) ::_exit(2);
    pid_t worker = ::fork();
    if (worker == 0) {
      auto [program, helper] = program_with_helper();
      dyn::children::add(program, true);
      send_pids(fds[1], program, helper);
      if (::write(ready[1], "r", 1) < 0) ::_exit(2);
      ::pause();
      ::_exit(0);
    }
    dyn::children::add(worker, false);
    char c;
    if (::read(ready[0], &c, 1) != 1) ::_exit(2);
    ::raise(SIGTERM);
    ::_exit(1);
  });
  auto [program, helper] = received_pids(fds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143);
  EXPECT_TRUE(goes(program));
  EXPECT_TRUE(goes(helper));
}

TEST(Children, WhatAProgramLeavesIsCollectedByTheProcessThatAdopts) {
  // A program that leaves a child of its own (in a session of its own, so that ending the
  // program's group does not reach it) when it is ended: the process that adopts collects it,
  // nothing is handed further up (here to an outer subreaper standing in for init).
  for (bool adopting : {true, false}) {
    int status = in_child([&] {
      ::prctl(PR_SET_CHILD_SUBREAPER, 1);
      int program_status = in_child([&] {
        if (adopting) dyn::children::adopt_orphans();
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(2);
        pid_t program = ::fork();
        if (program == 0) {
          ::setsid();
          ::dup2(fds[1], 1);
          ::execlp("sh", "sh", "-c", "setsid sleep 0.3 & echo $!; exec sleep 300",
                   static_cast<char*>(nullptr));
          ::_exit(127);
        }
        char buf[32] = {};
        if (::read(fds[0], buf, sizeof buf - 1) <= 0) ::_exit(2);
        dyn::children::add(program, true);
        dyn::children::end_all();
      });
      if (!WIFEXITED(program_status) || WEXITSTATUS(program_status) != 0) ::_exit(3);
      // What reached this process: the child the program left, unless it was collected below.
      int handed_up = 0;
      for (pid_t r; (r = ::waitpid(-1, nullptr, 0)) > 0;) ++handed_up;
      ::_exit(handed_up);
    });
    ASSERT_TRUE(WIFEXITED(status)) << adopting;
    EXPECT_EQ(WEXITSTATUS(status), adopting ? 0 : 1) << adopting;
  }
}

TEST(Children, AnInterruptWaitsUntilTheChildBeingStartedIsRecorded) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int status = in_child([&] {
    dyn::children::InterruptGuard guard;
    {
      dyn::children::InterruptsHeld held;
      ::raise(SIGTERM);  // arrives while the child is being started
      auto [program, helper] = program_with_helper();
      dyn::children::add(program, true);
      send_pids(fds[1], program, helper);
    }
    ::_exit(1);  // not reached: the interrupt is delivered when the scope ends
  });
  auto [program, helper] = received_pids(fds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143);
  EXPECT_TRUE(goes(program));
  EXPECT_TRUE(goes(helper));
}

TEST(Children, AFirstInterruptAsksToStopAndASecondEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int status = in_child([&] {
      dyn::children::StopRequests requests;
      auto [program, helper] = program_with_helper();
      dyn::children::add(program, true);
      send_pids(fds[1], program, helper);
      if (dyn::children::stop_requested() != 0) ::_exit(2);
      ::raise(sig);
      // The process goes on, asked to stop; the program it started is being ended.
      if (dyn::children::stop_requested() != sig) ::_exit(3);
      try {
        dyn::children::check_stop();
        ::_exit(4);
      } catch (const dyn::KeyboardInterrupt&) {
      }
      try {
        dyn::children::sleep(300);  // ends at once
        ::_exit(5);
      } catch (const dyn::KeyboardInterrupt&) {
      }
      if (!goes(program)) ::_exit(6);
      ::raise(sig);
      ::_exit(7);  // not reached: a second signal ends the process
    });
    auto [program, helper] = received_pids(fds);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_TRUE(goes(helper));
  }
}

TEST(Children, ARequestToStopIsForgottenWithItsGuardAndSpareAForkedWorker) {
  int status = in_child([] {
    {
      dyn::children::StopRequests requests;
      // A worker forked under the guard ends at the first signal, as under InterruptGuard.
      int worker_status = in_child([] {
        ::raise(SIGTERM);
        ::_exit(1);
      });
      if (!WIFEXITED(worker_status) || WEXITSTATUS(worker_status) != 143) ::_exit(2);
      ::raise(SIGINT);
      if (dyn::children::stop_requested() != SIGINT) ::_exit(3);
    }
    if (dyn::children::stop_requested() != 0) ::_exit(4);
    dyn::children::check_stop();
    dyn::children::sleep(0.01);
    ::_exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Children, AWorkerEndsWithItsParent) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int status = in_child([&] {
    pid_t parent = ::getpid();
    pid_t worker = ::fork();
    if (worker == 0) {
      dyn::children::die_with_parent(parent);
      ::pause();
      ::_exit(0);
    }
    std::string text = std::to_string(worker) + "\n";
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(2);
  });
  ::close(fds[1]);
  char buf[32] = {};
  ASSERT_GT(::read(fds[0], buf, sizeof buf - 1), 0);
  ::close(fds[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(goes(static_cast<pid_t>(std::stol(buf))));
}

}  // namespace
