#include "trasko/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dyn/children.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/logging.hpp"

namespace trasko {

namespace {

using Clock = std::chrono::steady_clock;

// How far back into text already searched a match may begin (see `expect`).
constexpr std::size_t kLookBack = 4096;

// Wide enough that echoed command lines never wrap. No byte of it is 255: a telnet client sends
// the size to the server, where 255 is the protocol's escape byte that some servers mishandle,
// leaking the rest of the size into the session as typed characters.
constexpr unsigned short kColumns = 500;

using dyn::write_all;

// The process environment with TERM=dumb, for the program.
std::vector<std::string> program_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
  env.emplace_back("TERM=dumb");
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A new pseudo-terminal of our size: the master's descriptor (non-blocking, closed on exec) and
// the path of its slave.
std::pair<int, std::string> open_terminal() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    int err = errno;
    if (master >= 0) ::close(master);
    throw dyn::OSError(std::string("cannot open a pseudo-terminal: ") + std::strerror(err));
  }
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = kColumns;
  ::ioctl(master, TIOCSWINSZ, &ws);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  return {master, name};
}

// Starts the program in a session of its own whose controlling terminal is the slave, with its
// standard streams on it and SIGPIPE at its default. The spawn shares the caller's memory until
// the program runs, so starting it costs the same however large the caller is.
pid_t spawn_on_terminal(std::vector<std::string> argv, const std::string& slave) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  // A session leader without a terminal that opens one makes it its controlling terminal.
  ::posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> env = program_environment();
  std::vector<char*> args = c_strings(argv), envp = c_strings(env);
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) throw dyn::OSError("cannot start '" + argv[0] + "': " + std::strerror(err));
  return pid;
}

int open_logfile(const std::string& path) {
  if (path.empty()) return -1;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw dyn::OSError("cannot open the console log file '" + path + "': " + std::strerror(errno));
  return fd;
}

// The length of the longest end of `text` that begins one of the secrets without being all of it.
std::size_t secret_start_at_end(std::string_view text, const std::vector<std::string>& secrets) {
  std::size_t longest = 0;
  for (const std::string& secret : secrets)
    for (std::size_t n = std::min(text.size(), secret.size() - 1); n > longest; --n)
      if (text.substr(text.size() - n) == std::string_view(secret).substr(0, n)) {
        longest = n;
        break;
      }
  return longest;
}

}  // namespace

Session::Session(const std::vector<std::string>& argv, SessionOptions options)
    : log_stdout_(options.log_stdout), on_transcript_(options.on_transcript), hold_(options.hold_transcript) {
  if (argv.empty() || argv[0].empty()) throw dyn::OSError("no program to start");
  dyn::children::check_stop();  // a process asked to stop starts nothing more
  log_fd_ = open_logfile(options.logfile);
  auto [master, slave] = open_terminal();
  // The program starts with no signal blocked (see spawn_on_terminal).
  dyn::children::InterruptsHeld held;  // until the program is recorded
  try {
    pid_ = spawn_on_terminal(argv, slave);
  } catch (...) {
    ::close(master);
    if (log_fd_ >= 0) ::close(log_fd_);
    throw;
  }
  fd_ = master;
  owner_ = getpid();
  recorded_ = dyn::children::add(pid_, true);
}

void Session::set_transcript(SessionOptions options) {
  int fd = open_logfile(options.logfile);
  flush_transcript();
  if (log_fd_ >= 0) ::close(log_fd_);
  log_fd_ = fd;
  log_stdout_ = options.log_stdout;
  on_transcript_ = std::move(options.on_transcript);
  hold_ = options.hold_transcript;
  std::string kept = std::move(pending_);
  pending_.clear();
  write_transcript(kept);
}

Session::~Session() {
  close();
  if (log_fd_ >= 0) ::close(log_fd_);
}

bool Session::send(std::string_view text) {
  return fd_ >= 0 && write_all(fd_, text);
}

bool Session::send_secret_line(std::string_view secret) {
  transcribe("******");
  if (!secret.empty()) secrets_.emplace_back(secret);
  return send(std::string(secret) + "\r");
}

void Session::transcribe(std::string_view text) {
  if (log_fd_ < 0 && !log_stdout_ && !on_transcript_ && !hold_) return;
  if (secrets_.empty()) return write_transcript(text);
  // A secret echoed back may arrive split over reads: the end of this read that could begin one is
  // held back until the next read (or the session's end) shows whether it does.
  std::string masked = held_;
  masked += text;
  for (const std::string& secret : secrets_)
    for (std::size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 6))
      masked.replace(at, secret.size(), "******");
  std::size_t keep = secret_start_at_end(masked, secrets_);
  held_ = masked.substr(masked.size() - keep);
  masked.resize(masked.size() - keep);
  write_transcript(masked);
}

void Session::flush_transcript() {
  std::string held = std::move(held_);
  held_.clear();
  if (!held.empty()) write_transcript(held);
}

void Session::write_transcript(std::string_view text) {
  if (text.empty()) return;
  if (log_fd_ < 0 && !log_stdout_ && !on_transcript_) {
    if (hold_) pending_ += text;
    return;
  }
  if (log_fd_ >= 0) write_all(log_fd_, text);
  if (log_stdout_) dyn::logging::write_stdout(text);
  if (on_transcript_) on_transcript_(text);
}

Session::Fill Session::fill(int wait_ms) {
  if (fd_ < 0) return Fill::Closed;
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, wait_ms);
  if (r < 0 && errno == EINTR) return Fill::Quiet;
  if (r <= 0) return Fill::Quiet;
  char chunk[16384];
  bool got = false;
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      std::string_view text(chunk, static_cast<std::size_t>(n));
      buffer_.append(text);
      transcribe(text);
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return got ? Fill::Data : Fill::Quiet;
    // End of file, or EIO from a terminal whose program side has closed: the program is ending
    // (it may not have been reaped for a moment yet), and the session cannot be used any more.
    hung_up_ = true;
    return got ? Fill::Data : Fill::Closed;
  }
}

bool Session::take_match(const std::vector<Pattern>& patterns, std::size_t from, Expected& found) {
  dyn::re::MatchView m;
  std::size_t best = dyn::re::npos, best_end = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!patterns[i]->search(buffer_, m, from) || m.start() >= best) continue;
    best = m.start();
    best_end = m.end();
    found.index = static_cast<int>(i);
  }
  if (found.index < 0) return false;
  found.kind = Expected::Kind::Matched;
  found.match = buffer_.substr(best, best_end - best);
  if (best_end == buffer_.size()) {
    // The usual case, a prompt that ends what has arrived: the text before it is handed over
    // rather than copied (a large output is held once, not twice).
    buffer_.resize(best);
    found.before = std::exchange(buffer_, std::string());
  } else {
    found.before = buffer_.substr(0, best);
    buffer_.erase(0, best_end);
  }
  last_match_ = found.match;
  // A match that ends what has arrived (a prompt) ends whatever the transcript held back.
  if (buffer_.empty()) flush_transcript();
  return true;
}

Expected Session::take_rest(Expected::Kind kind) {
  Expected rest;
  rest.kind = kind;
  rest.before = std::move(buffer_);
  buffer_.clear();
  return rest;
}

Expected Session::expect(const std::vector<Pattern>& patterns, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Text that a look found nothing in is not searched again but for its tail, so that a long output
  // is scanned about once rather than once per read.
  std::size_t from = 0;
  for (;;) {
    Expected found;
    if (take_match(patterns, from, found)) return found;
    from = buffer_.size() > kLookBack ? buffer_.size() - kLookBack : 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    Fill f = left > 0 ? fill(static_cast<int>(left)) : Fill::Quiet;
    if (f == Fill::Data) continue;
    if (f == Fill::Closed) return take_rest(Expected::Kind::Closed);
    if (Clock::now() >= deadline) return take_rest(Expected::Kind::Timeout);
  }
}

std::optional<Expected> Session::look(const std::vector<Pattern>& patterns) {
  Fill f = fill(0);
  Expected found;
  if (take_match(patterns, 0, found)) return found;
  if (f == Fill::Closed) return take_rest(Expected::Kind::Closed);
  return std::nullopt;
}

void Session::wait_any(const std::vector<Session*>& sessions, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds;
  for (Session* s : sessions)
    if (s->fd_ >= 0) fds.push_back({s->fd_, POLLIN, 0});
  if (fds.empty()) return;
  // An interrupted wait simply ends early: the caller looks again.
  ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, timeout.count())));
}

void Session::discard_pending() {
  buffer_.clear();
  while (fill(0) == Fill::Data) buffer_.clear();
}

bool Session::alive() {
  if (fd_ < 0 || exited_ || hung_up_) return false;
  if (getpid() == owner_) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      dyn::children::remove(pid_);
      return false;
    }
  } else if (::kill(pid_, 0) != 0) {
    return false;
  }
  return true;
}

bool Session::reap(std::chrono::milliseconds grace) {
  auto deadline = Clock::now() + grace;
  for (;;) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      dyn::children::remove(pid_);
      return true;
    }
    if (Clock::now() >= deadline) return false;
    ::usleep(5000);
  }
}

void Session::close() {
  flush_transcript();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (pid_ <= 0 || getpid() != owner_ || exited_) return;
  exited_ = true;
  // Ended and reaped already, by the end of every child of the process.
  if (recorded_ && !dyn::children::recorded(pid_)) return;
  // The program leads its own process group: signal the group, so that what it started goes too.
  for (int sig : {SIGHUP, SIGTERM}) {
    ::kill(-pid_, sig);
    if (reap(std::chrono::milliseconds(500))) return;
  }
  ::kill(-pid_, SIGKILL);
  dyn::children::wait_for(pid_);
  dyn::children::remove(pid_);
}

}  // namespace trasko
