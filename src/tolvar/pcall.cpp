#include "tolvar/pcall.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "dyn/children.hpp"
#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/files.hpp"

namespace tolvar {

using dyn::Value;

namespace {

// --- Planning the calls ----------------------------------------------------------------------

struct Call {
  Value target;
  dyn::Args args;
  dyn::Kwargs kwargs;
};

// An argument with one item per call.
struct Iterated {
  std::string name;
  std::vector<Value> items;
};

[[noreturn]] void wrong_type(const std::string& name, const std::string& expected, const Value& v) {
  throw dyn::TypeError("pcall() argument '" + name + "' must " + expected + ", not '" + dyn::type_name(v) +
                       "'");
}

// The items of a sequence argument. A text is one value, never a sequence of characters.
std::vector<Value> items_of(const Value& v, const std::string& name, const std::string& expected) {
  if (!v.is_object()) wrong_type(name, expected, v);
  try {
    return dyn::iterate(v);
  } catch (const dyn::TypeError&) {
    wrong_type(name, expected, v);
  }
}

void add_keywords(dyn::Kwargs& into, const Value& mapping, const std::string& name,
                  const std::string& expected) {
  auto* d = mapping.as<dyn::Dict>();
  if (!d) wrong_type(name, expected, mapping);
  for (auto [key, value] : d->items()) {
    if (!key.is_str()) throw dyn::TypeError("keywords must be strings");
    into.add(key.as_str(), value, "pcall");
  }
}

std::vector<Call> plan_calls(const Value& target, dyn::Kwargs kwargs) {
  std::optional<Value> iargs = kwargs.pop("iargs");
  std::optional<Value> ikwargs = kwargs.pop("ikwargs");
  std::optional<Value> ckwargs = kwargs.pop("ckwargs");
  bool many_targets = target.as<dyn::List>() || target.as<dyn::Tuple>();

  std::vector<Iterated> iterated;
  auto add = [&](std::string name, const Value& v) {
    iterated.push_back({name, items_of(v, name, "be a sequence")});
    return iterated.size() - 1;
  };
  std::size_t targets_at = many_targets ? add("target", target) : 0;
  std::size_t iargs_at = iargs ? add("iargs", *iargs) : 0;
  std::size_t ikwargs_at = ikwargs ? add("ikwargs", *ikwargs) : 0;
  std::size_t per_call_at = iterated.size();
  for (const auto& [name, value] : kwargs) add(name, value);
  if (iterated.empty())
    throw dyn::TypeError(
        "pcall() needs an argument to iterate: iargs, ikwargs, a list of targets or a keyword with a "
        "sequence");

  std::size_t n = iterated.front().items.size();
  for (const auto& it : iterated)
    if (it.items.size() != n)
      throw dyn::ValueError("pcall() arguments differ in length: '" + iterated.front().name + "' has " +
                            std::to_string(n) + " items, '" + it.name + "' has " +
                            std::to_string(it.items.size()));

  std::vector<Call> calls(n);
  for (std::size_t i = 0; i < n; ++i) {
    Call& c = calls[i];
    c.target = many_targets ? iterated[targets_at].items[i] : target;
    if (!dyn::callable(c.target))
      throw dyn::TypeError("'" + dyn::type_name(c.target) + "' object is not callable");
    if (iargs) c.args = items_of(iterated[iargs_at].items[i], "iargs", "hold sequences");
    if (ckwargs) add_keywords(c.kwargs, *ckwargs, "ckwargs", "be a dict");
    if (ikwargs) add_keywords(c.kwargs, iterated[ikwargs_at].items[i], "ikwargs", "hold dicts");
    for (std::size_t k = per_call_at; k < iterated.size(); ++k)
      c.kwargs.add(iterated[k].name, iterated[k].items[i], "pcall");
  }
  return calls;
}

// --- Workers ---------------------------------------------------------------------------------

// A worker's reply: its length (8 bytes, big-endian), then 'r' and the encoded result or 'e' and
// the encoded error.
constexpr std::size_t kLengthBytes = 8;

void flush_output() {
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
}

// In a worker, after a job: what the job printed leaves before the reply. The standard C++ streams
// write through to C's, and a stream with nothing pending is left alone: flushing it would still
// write its lock, in a page that the worker would copy for itself.
void flush_job_output() {
  for (std::FILE* stream : {stdout, stderr})
    if (__fpending(stream) > 0) std::fflush(stream);
}

// What the caller does before it forks workers: its buffered output goes out once rather than once per
// worker, and what every worker's reply encoding needs is made here, once, for all of them.
void before_forking() {
  flush_output();
  dyn::codec::prepare();
}

// Forks a worker that runs `worker_body` (which never returns), tied to this process's life: it
// gets SIGTERM when this process ends. The worker is recorded as a child of this process before an
// interrupt can end it. The worker's pid, or -1 with errno set.
template <class Body>
pid_t fork_worker(Body worker_body) {
  pid_t parent = ::getpid();
  dyn::children::InterruptsHeld held;  // until the worker is recorded
  pid_t pid = ::fork();
  if (pid == 0) {
    held.release();
    dyn::children::die_with_parent(parent);
    worker_body();
  }
  if (pid > 0) dyn::children::add(pid, false);
  return pid;
}

// The error as bytes. Arguments, attributes or a chain that cannot be encoded are dropped, keeping
// the kind and the text; never throws.
std::string encode_error(const dyn::Ref<dyn::BaseException>& e) {
  try {
    return dyn::codec::encode(Value(e));
  } catch (...) {
    // Whatever stops the encoding, the plain form below still carries the kind and the text.
  }
  try {
    auto plain = e->clone();
    plain->set_args({Value(e->text())});
    plain->own_attrs()->clear();
    plain->cause = nullptr;
    plain->context = nullptr;
    return dyn::codec::encode(Value(plain));
  } catch (...) {
    // Not even the plain form: the fixed error below tells the caller that the worker failed.
  }
  try {
    return dyn::codec::encode(
        Value(std::make_shared<dyn::RuntimeError>("a worker failed with an error that cannot be sent")));
  } catch (...) {
    return {};
  }
}

// Writes the length of what follows the length field into a frame's first bytes (big-endian).
void set_length(std::string& frame) {
  for (std::size_t k = 0, n = frame.size() - kLengthBytes; k < kLengthBytes; ++k, n >>= 8)
    frame[kLengthBytes - 1 - k] = static_cast<char>(n & 0xff);
}

// A frame: its length (8 bytes), then the bytes given.
std::string framed(const std::string& bytes) {
  std::string frame = std::string(kLengthBytes, '\0') + bytes;
  set_length(frame);
  return frame;
}

// Whether `buffer` holds a whole frame.
bool frame_complete(const std::string& buffer) {
  if (buffer.size() < kLengthBytes) return false;
  std::size_t n = 0;
  for (std::size_t k = 0; k < kLengthBytes; ++k) n = (n << 8) | static_cast<unsigned char>(buffer[k]);
  return buffer.size() - kLengthBytes >= n;
}

// Runs one job of a worker and makes its reply frame: 'r' and the encoded result, or 'e' and the
// encoded error.
template <class Job>
std::string run_job(Job&& job) {
  const std::string head(kLengthBytes, '\0');
  std::string frame;
  try {
    frame = dyn::codec::encode(job(), head + 'r');
  } catch (...) {
    frame = head + 'e' + encode_error(dyn::current_error());
  }
  flush_job_output();
  set_length(frame);
  return frame;
}

// The worker process: runs the call, sends the reply, and ends without running anything of the
// caller's (no static destructors, no exit handlers).
[[noreturn]] void worker_main(std::size_t index, int fd, const std::function<Value(std::size_t)>& work) {
  std::string frame = run_job([&] { return work(index); });
  _exit(frame.size() > kLengthBytes + 1 && dyn::write_all(fd, frame) ? 0 : 1);
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "unknown signal";
}

dyn::Ref<dyn::BaseException> os_error(const std::string& what) {
  int err = errno;
  return std::make_shared<dyn::OSError>("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
                                        what);
}

using Outcome = std::pair<Value, dyn::Ref<dyn::BaseException>>;

// What a worker's reply frame says, or why there is none: the worker ended (`status` as waitpid
// gives it) before its reply was whole.
Outcome reply_outcome(const std::string& who, const std::string& frame, int status) {
  auto fail = [](std::string text) { return Outcome{Value(), std::make_shared<dyn::RuntimeError>(text)}; };
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return fail(who + " died with signal " + std::to_string(sig) + " (" + signal_name(sig) + ")");
  }
  if (!frame_complete(frame) || frame.size() == kLengthBytes) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      return fail(who + " exited with status " + std::to_string(WEXITSTATUS(status)) + " without a result");
    return fail(who + " ended without a result");
  }
  std::string_view body = std::string_view(frame).substr(kLengthBytes);
  try {
    Value v = dyn::codec::decode(body.substr(1));
    if (body[0] == 'r') return {v, nullptr};
    if (auto e = v.ref<dyn::BaseException>(); e && body[0] == 'e') return {Value(), e};
    return fail(who + " sent an unreadable result");
  } catch (const dyn::codec::DecodeError& e) {
    auto error = std::make_shared<dyn::RuntimeError>(who + " sent an unreadable result: " + e.text());
    error->cause = e.clone();
    error->suppress_context = true;
    return {Value(), error};
  }
}

class Pool {
 public:
  Pool(std::size_t count, const std::function<Value(std::size_t)>& work, const PcallOptions& options)
      : work_(work), limit_(options.max_workers), workers_(count) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Stops and collects workers still running when the caller leaves early (an error of its own).
  ~Pool() {
    for (auto& w : workers_) {
      if (w.running()) {
        ::kill(w.pid, SIGKILL);
        reap(w, 0);
      }
      close_pipe(w);
    }
  }

  // Nothing is printed here between forks, so the output is flushed once for all of them.
  void run() {
    before_forking();
    std::size_t next = 0;
    while (next < workers_.size() || running_ > 0) {
      while (next < workers_.size() && (limit_ == 0 || running_ < limit_)) start(next++);
      if (running_ > 0) wait_some();
    }
  }

  // The results in order, or the first failure in order raised.
  std::vector<Value> results() {
    std::vector<Value> out;
    dyn::Ref<dyn::BaseException> first_error;
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      auto [value, error] = outcome(i);
      if (error && !first_error) first_error = error;
      out.push_back(std::move(value));
    }
    if (first_error) first_error->raise();
    return out;
  }

 private:
  struct Worker {
    pid_t pid = -1;
    int fd = -1;
    bool exited = false;
    int status = 0;
    std::string reply;
    dyn::Ref<dyn::BaseException> failure;  // the worker could not be started
    bool running() const { return pid > 0 && !exited; }
    bool complete() const { return frame_complete(reply); }
  };

  void start(std::size_t i) {
    dyn::children::check_stop();  // a process asked to stop starts nothing more
    Worker& w = workers_[i];
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      w.failure = os_error("cannot start worker " + std::to_string(i));
      return;
    }
    pid_t pid = fork_worker([&] {
      ::close(fds[0]);
      for (auto& other : workers_)
        if (other.fd >= 0) ::close(other.fd);
      worker_main(i, fds[1], work_);
    });
    ::close(fds[1]);
    if (pid < 0) {
      w.failure = os_error("cannot start worker " + std::to_string(i));
      ::close(fds[0]);
      return;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    w.pid = pid;
    w.fd = fds[0];
    ++running_;
  }

  // Reads what the workers have sent, and collects those that have ended. A worker whose reply is
  // complete is collected at once; one that ended without closing its pipe (a process it started
  // still holds it) is found by polling its state at each wake-up.
  void wait_some() {
    std::vector<pollfd> polled;
    for (auto& w : workers_)
      if (w.running() && w.fd >= 0) polled.push_back({w.fd, POLLIN, 0});
    if (!polled.empty() && ::poll(polled.data(), polled.size(), 100) < 0 && errno != EINTR)
      throw dyn::OSError("poll failed: " + std::string(std::strerror(errno)));
    for (auto& w : workers_) {
      if (!w.running()) continue;
      drain(w);
      if (w.fd < 0 || w.complete()) {
        reap(w, 0);
      } else if (reap(w, WNOHANG)) {
        drain(w);
      }
      if (!w.running()) {
        close_pipe(w);
        --running_;
      }
    }
  }

  // Reads whatever is available without blocking; closes the pipe at its end.
  static void drain(Worker& w) {
    char buf[65536];
    while (w.fd >= 0) {
      ssize_t n = ::read(w.fd, buf, sizeof buf);
      if (n > 0) {
        w.reply.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        close_pipe(w);
      } else if (errno != EINTR) {
        if (errno != EAGAIN) close_pipe(w);
        return;
      }
    }
  }

  static void close_pipe(Worker& w) {
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
  }

  // Waits for the worker's end (or only looks, with WNOHANG); true when it has ended.
  static bool reap(Worker& w, int flags) {
    for (;;) {
      pid_t r = ::waitpid(w.pid, &w.status, flags);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return false;
      w.exited = true;  // ended, or not our child any more (nothing left to wait for)
      dyn::children::remove(w.pid);
      return true;
    }
  }

  Outcome outcome(std::size_t i) {
    Worker& w = workers_[i];
    if (w.failure) return {Value(), w.failure};
    return reply_outcome("worker " + std::to_string(i), w.reply, w.status);
  }

  const std::function<Value(std::size_t)>& work_;
  std::size_t limit_;
  std::vector<Worker> workers_;
  std::size_t running_ = 0;
};

}  // namespace

std::vector<Value> run_workers(std::size_t count, const std::function<Value(std::size_t)>& work,
                               const PcallOptions& options) {
  if (count == 0) return {};
  Pool pool(count, work, options);
  pool.run();
  return pool.results();
}

// --- Workers that serve a series of calls ---------------------------------------------------

// One worker of a group: the group's end of its socket (requests out, replies in).
struct WorkerGroup::Member {
  pid_t pid = -1;
  int fd = -1;
  bool ended = false;
  int status = 0;
  std::string reply;
};

namespace {

// Reads one frame from a blocking socket; nothing at its end.
std::optional<std::string> read_frame(int fd) {
  std::string frame;
  char buf[65536];
  while (!frame_complete(frame)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    frame.append(buf, static_cast<std::size_t>(n));
  }
  return frame;
}

// Sends a whole frame; false when the other side has gone (no SIGPIPE).
bool send_frame(int fd, const std::string& frame) {
  std::string_view rest = frame;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The worker of a group: one job per request frame, until the group closes its end.
[[noreturn]] void group_worker_main(std::size_t index, int fd, const WorkerGroup::Work& work) {
  for (;;) {
    std::optional<std::string> request = read_frame(fd);
    if (!request) _exit(0);
    std::string frame = run_job(
        [&] { return work(index, dyn::codec::decode(std::string_view(*request).substr(kLengthBytes))); });
    if (!send_frame(fd, frame)) _exit(1);
  }
}

}  // namespace

WorkerGroup::WorkerGroup(std::size_t count, Work work) : members_(count) {
  dyn::children::check_stop();  // a process asked to stop starts nothing more
  before_forking();
  for (std::size_t i = 0; i < count; ++i) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw dyn::OSError("cannot start worker " + std::to_string(i) + ": " + std::strerror(errno));
    pid_t pid = fork_worker([&] {
      ::close(fds[0]);
      for (const Member& other : members_)
        if (other.fd >= 0) ::close(other.fd);
      group_worker_main(i, fds[1], work);
    });
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      throw dyn::OSError("cannot start worker " + std::to_string(i) + ": " + std::strerror(errno));
    }
    members_[i].pid = pid;
    members_[i].fd = fds[0];
  }
}

namespace {

// Waits for the worker's end and keeps its status.
void collect(WorkerGroup::Member& m) {
  if (std::optional<int> status = dyn::children::wait_for(m.pid)) m.status = *status;
  m.ended = true;
  dyn::children::remove(m.pid);
}

}  // namespace

WorkerGroup::~WorkerGroup() {
  // Every worker is told at once, so that they end side by side.
  for (Member& m : members_) {
    if (m.fd >= 0) ::close(m.fd);
    if (busy_ && m.pid > 0 && !m.ended) ::kill(m.pid, SIGKILL);
  }
  for (Member& m : members_)
    if (m.pid > 0 && !m.ended) collect(m);
}

std::vector<Value> WorkerGroup::call(const Value& request) {
  std::string frame = framed(dyn::codec::encode(request));
  busy_ = true;
  for (Member& m : members_) {
    m.reply.clear();
    if (!m.ended && !send_frame(m.fd, frame)) collect(m);
  }
  // Reads until every live worker's reply is whole.
  for (;;) {
    std::vector<pollfd> polled;
    for (const Member& m : members_)
      if (!m.ended && !frame_complete(m.reply)) polled.push_back({m.fd, POLLIN, 0});
    if (polled.empty()) break;
    if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR)
      throw dyn::OSError("poll failed: " + std::string(std::strerror(errno)));
    for (const pollfd& p : polled) {
      if (!p.revents) continue;
      Member& m =
          *std::find_if(members_.begin(), members_.end(), [&](const Member& x) { return x.fd == p.fd; });
      char buf[65536];
      ssize_t n = ::read(m.fd, buf, sizeof buf);
      if (n > 0)
        m.reply.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        collect(m);
    }
  }
  busy_ = false;
  std::vector<Value> out;
  dyn::Ref<dyn::BaseException> first_error;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    auto [value, error] = reply_outcome("worker " + std::to_string(i), members_[i].reply, members_[i].status);
    if (error && !first_error) first_error = error;
    out.push_back(std::move(value));
  }
  if (first_error) first_error->raise();
  return out;
}

Value pcall(const Value& target, dyn::Kwargs kwargs, const PcallOptions& options) {
  std::vector<Call> calls = plan_calls(target, std::move(kwargs));
  std::vector<Value> results = run_workers(
      calls.size(), [&](std::size_t i) { return dyn::call(calls[i].target, calls[i].args, calls[i].kwargs); },
      options);
  return Value(dyn::List::make(std::move(results)));
}

Value pcall_function() {
  return Value(dyn::Function::raw("pcall", [](dyn::Args& args, dyn::Kwargs& kwargs) {
    if (args.size() != 1)
      throw dyn::TypeError("pcall() takes 1 positional argument but " + std::to_string(args.size()) +
                           (args.size() == 1 ? " was" : " were") + " given");
    return pcall(args[0], kwargs);
  }));
}

}  // namespace tolvar
