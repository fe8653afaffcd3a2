// The child processes that this process started and must end itself: programs run under a
// terminal (each the leader of a process group of its own) and forked workers. A program that
// ends, or is interrupted, ends them and waits for each, so that none keeps running (and writing
// files) after it, and none is left for init to collect.
//
// The record is a fixed table of atomics, read from signal handlers: recording takes no lock and
// allocates nothing. Each entry belongs to the process that recorded it, so that a forked worker,
// which inherits the table, never ends its parent's children.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace dyn::children {

// Records a child of this process. `own_group`: it leads a process group of its own, and the
// whole group is signalled when it is ended. False when the table is full: the child is then left
// to its owner's own means.
bool add(pid_t pid, bool own_group);
// Forgets a child of this process, once it has been reaped.
void remove(pid_t pid);
// Whether this process has recorded the child and not forgotten it.
bool recorded(pid_t pid);

// Waits for the child `pid` to end and reaps it, going on through interrupted waits (a signal
// handled meanwhile): its wait status, or nullopt when it cannot be waited for (no such child, or
// reaped already). Safe to call from a signal handler.
std::optional<int> wait_for(pid_t pid);

// Ends every child this process recorded: all are asked at once to end (a program under a
// terminal by a hang-up and SIGTERM, a worker by SIGTERM alone, so that an interrupt handler it
// inherited ends its own children), those still running after `grace` are killed, and each is
// waited for and forgotten; in a process that adopts orphans, those that end within `grace` are
// collected too. Safe to call from a signal handler.
void end_all(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

// Makes this process the one that processes orphaned by its children are handed to (a child
// subreaper): a program a session started may leave its own children behind when it is ended (a
// shell ended while its command runs), and end_all then collects them too. For a program's main
// function: a process that adopts must wait for what it adopts.
void adopt_orphans();

// While it lives, SIGINT and SIGTERM end the process as an interrupted command ends: every child
// the receiving process recorded is ended and waited for, a file it was writing through a
// temporary file is removed, and it exits with 128 + the signal's number (130, 143). A forked
// worker inherits the handlers and so ends its own children only. The previous handlers come
// back when the guard ends.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction saved_int_ {
  }, saved_term_{};
};

// While it lives, a first SIGINT or SIGTERM asks this process to stop instead of ending it: the
// signal is kept (`stop_requested()`), and every child the process recorded is asked to end as
// end_all asks (without waiting for it), so that whatever waits on one of them returns soon. The
// process stops at its next check (`check_stop`, `sleep`, the start of a child), which raises
// KeyboardInterrupt, and ends as it chooses: a job keeps the results it has. A second signal ends
// the process as under InterruptGuard, and so does any signal in a forked worker, which inherits
// the handlers. The previous handlers come back, and the request is forgotten, when the guard ends.
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct sigaction saved_int_ {
  }, saved_term_{};
};

// The signal (SIGINT, SIGTERM) that asked this process to stop under StopRequests, or 0.
int stop_requested();
// Raises KeyboardInterrupt when this process has been asked to stop.
void check_stop();
// Waits `seconds`; raises KeyboardInterrupt as soon as this process is asked to stop.
void sleep(double seconds);

// While it lives, SIGINT and SIGTERM wait (they are blocked, and delivered when it ends), so that
// a child started in its scope is recorded before an interrupt can end the process. A process
// forked in its scope inherits the blocked signals: it calls `release()` first.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld() { release(); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  void release();

 private:
  sigset_t saved_{};
  bool held_ = false;
};

// For a process just forked from `parent`: it receives SIGTERM when its parent ends, and is sent
// it at once when the parent has already gone.
void die_with_parent(pid_t parent);

}  // namespace dyn::children
