#include "dyn/children.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "dyn/errors.hpp"
#include "dyn/files.hpp"

namespace dyn::children {

namespace {

// One recorded child. A slot is taken by moving `pid` from 0 to kTaking, filled, then published
// by storing the pid; readers skip slots whose pid is not positive.
struct Slot {
  std::atomic<pid_t> pid{0};
  std::atomic<pid_t> owner{0};
  std::atomic<bool> own_group{false};
};

constexpr pid_t kTaking = -1;
constexpr std::size_t kSlots = 4096;

std::array<Slot, kSlots>& table() {
  static std::array<Slot, kSlots> slots;
  return slots;
}
// Slots at or beyond this index have never been used, so scans stop there.
std::atomic<std::size_t> used{0};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "the table is read from signal handlers");

// The slot of this process's child `pid`, or none.
Slot* find(pid_t pid) {
  pid_t me = ::getpid();
  std::size_t end = used.load();
  for (std::size_t i = 0; i < end; ++i) {
    Slot& s = table()[i];
    if (s.pid.load() == pid && s.owner.load() == me) return &s;
  }
  return nullptr;
}

void signal_child(const Slot& s, int sig) {
  pid_t pid = s.pid.load();
  if (pid > 0) ::kill(s.own_group.load() ? -pid : pid, sig);
}

// Reaps the slot's child (without waiting, with WNOHANG); true when it has ended (or is no child
// of ours any more).
bool reaped(Slot& s, int flags) {
  pid_t pid = s.pid.load();
  if (pid <= 0) return true;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags);
  } while (r < 0 && errno == EINTR);
  if (r == 0 && info.si_pid == 0) return false;
  // The program's group may hold more than its leader (what it started): they go with it, while
  // the unreaped leader still keeps the group's number from being given to another.
  if (r == 0 && s.own_group.load()) ::kill(-pid, SIGKILL);
  wait_for(pid);
  s.pid.store(0);
  return true;
}

long long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_briefly() {
  timespec t{0, 5 * 1000 * 1000};
  ::nanosleep(&t, nullptr);
}

// Set by adopt_orphans in the process that asked; a forked child does not inherit the role.
std::atomic<pid_t> adopter{0};

// Collects the processes this process adopted, as they end, until none is left or the deadline.
void collect_adopted(long long deadline) {
  if (adopter.load() != ::getpid()) return;
  for (;;) {
    int status;
    pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || now_ms() >= deadline) return;  // none left, or still running at the deadline
    pause_briefly();
  }
}

[[noreturn]] void on_interrupt(int sig) {
  end_all();
  dyn::detail::remove_pending_temporary();
  ::_exit(128 + sig);
}

// Asks every child of this process to end: a program under a terminal as a closed terminal tells
// it, a worker only by SIGTERM, which its inherited interrupt handler turns into ending its own
// children first.
void ask_all_to_end() {
  pid_t me = ::getpid();
  std::size_t end = used.load();
  for (std::size_t i = 0; i < end; ++i) {
    const Slot& s = table()[i];
    if (s.pid.load() <= 0 || s.owner.load() != me) continue;
    if (s.own_group.load()) signal_child(s, SIGHUP);
    signal_child(s, SIGTERM);
  }
}

// The process that StopRequests serves, and the signal that asked it to stop (0: none yet).
std::atomic<pid_t> stopping_process{0};
std::atomic<int> stop_signal{0};

void on_stop_request(int sig) {
  if (::getpid() != stopping_process.load() || stop_signal.load() != 0) on_interrupt(sig);
  stop_signal.store(sig);
  ask_all_to_end();
}

void install(void (*handler)(int), struct sigaction& saved_int, struct sigaction& saved_term) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // One interruption at a time: a second signal waits until the first has been handled.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, &saved_int);
  ::sigaction(SIGTERM, &action, &saved_term);
}

}  // namespace

bool add(pid_t pid, bool own_group) {
  if (pid <= 0) return false;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& s = table()[i];
    pid_t expected = 0;
    if (!s.pid.compare_exchange_strong(expected, kTaking)) continue;
    s.owner.store(::getpid());
    s.own_group.store(own_group);
    std::size_t end = used.load();
    while (end < i + 1 && !used.compare_exchange_weak(end, i + 1)) {
    }
    s.pid.store(pid);
    return true;
  }
  return false;
}

void remove(pid_t pid) {
  if (Slot* s = find(pid)) s->pid.store(0);
}

bool recorded(pid_t pid) {
  return pid > 0 && find(pid) != nullptr;
}

std::optional<int> wait_for(pid_t pid) {
  int status;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::nullopt;
  return status;
}

void end_all(std::chrono::milliseconds grace) {
  pid_t me = ::getpid();
  std::size_t end = used.load();
  auto mine = [&](const Slot& s) { return s.pid.load() > 0 && s.owner.load() == me; };
  ask_all_to_end();
  long long deadline = now_ms() + grace.count();
  for (;;) {
    bool waiting = false;
    for (std::size_t i = 0; i < end; ++i)
      if (mine(table()[i]) && !reaped(table()[i], WNOHANG)) waiting = true;
    if (!waiting || now_ms() >= deadline) break;
    pause_briefly();
  }
  for (std::size_t i = 0; i < end; ++i)
    if (mine(table()[i])) {
      signal_child(table()[i], SIGKILL);
      reaped(table()[i], 0);
    }
  collect_adopted(deadline);
}

void adopt_orphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) adopter.store(::getpid());
}

InterruptGuard::InterruptGuard() {
  install(on_interrupt, saved_int_, saved_term_);
}

InterruptGuard::~InterruptGuard() {
  ::sigaction(SIGINT, &saved_int_, nullptr);
  ::sigaction(SIGTERM, &saved_term_, nullptr);
}

StopRequests::StopRequests() {
  stop_signal.store(0);
  stopping_process.store(::getpid());
  install(on_stop_request, saved_int_, saved_term_);
}

StopRequests::~StopRequests() {
  ::sigaction(SIGINT, &saved_int_, nullptr);
  ::sigaction(SIGTERM, &saved_term_, nullptr);
  stopping_process.store(0);
  stop_signal.store(0);
}

int stop_requested() {
  return ::getpid() == stopping_process.load() ? stop_signal.load() : 0;
}

void check_stop() {
  if (stop_requested()) throw KeyboardInterrupt();
}

void sleep(double seconds) {
  check_stop();
  if (!(seconds > 0)) return;
  seconds = std::min(seconds, 1e9);  // some thirty years: beyond it the clock's seconds could overflow
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  double whole = std::floor(seconds);
  until.tv_sec += static_cast<time_t>(whole);
  until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // A signal cuts the wait short (EINTR): a request to stop ends it, any other resumes it.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) check_stop();
}

InterruptsHeld::InterruptsHeld() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  held_ = ::pthread_sigmask(SIG_BLOCK, &interrupts, &saved_) == 0;
}

void InterruptsHeld::release() {
  if (held_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  held_ = false;
}

void die_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have ended between the fork and the request.
  if (::getppid() != parent) ::raise(SIGTERM);
}

}  // namespace dyn::children
