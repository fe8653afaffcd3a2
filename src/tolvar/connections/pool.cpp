/*
 * Opens a set of device sessions up front and lends them out by index, with a pipe as the record
 * of which indexes are free. init() opens the sessions first and makes and fills the pipe last, so
 * a valid read end marks a finished pool. allocate() takes an index through take_token() and wraps
 * it in a Lease, whose release() writes it back through give_token(). An Allocation puts off that
 * taking until its block is entered and drops the lease when the block ends.
 */
#include "tolvar/connections/pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"

namespace tolvar::connections {

using dyn::Value;
using Clock = std::chrono::steady_clock;
using Kind = dyn::Param::Kind;

namespace {

// Saves errno before the message is built, because the string work and strerror may overwrite it.
[[noreturn]] void raise_os_error(const std::string& what) {
  int err = errno;
  throw dyn::OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + what);
}

// Gives None when the device's table lacks the alias. init() uses it twice per session: to look
// for a clash before connecting and to fetch the result afterwards.
Value held_connection(const Value& device, const Value& alias) {
  Value held = dyn::getattr(dyn::getattr(device, "connectionmgr"), "connections");
  return dyn::contains(held, alias) ? dyn::getitem(held, alias) : Value();
}

bool is_open(const Value& connection) {
  return !connection.is_none() && dyn::truthy(dyn::call_method(connection, "is_connected"));
}

// Milliseconds left before `deadline` for poll: -1 (no limit) without one, never below 0.
int poll_wait(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  // Rounded up, so 0.3 ms left waits 1 ms; rounding down would give 0 and make take_token() spin
  // until the deadline. The upper clamp, about 12 days, keeps the cast to int in range, and a
  // longer wait goes round the loop again.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

void check_size(dyn::Int size) {
  if (size < 1 || size > static_cast<dyn::Int>(ConnectionPool::kMaxSize))
    throw dyn::ValueError("a connection pool holds 1 to " + std::to_string(ConnectionPool::kMaxSize) +
                          " connections, not " + dyn::str(Value(size)));
}

std::optional<double> timeout_of(const Value& v) {
  if (v.is_none()) return std::nullopt;
  double seconds = v.as_float();
  // The negated comparison also catches NaN, which compares false with every number.
  if (!(seconds >= 0)) throw dyn::ValueError("timeout must be a non-negative number");
  return seconds;
}

}  // namespace

// --- Lease --------------------------------------------------------------------------------------

ConnectionPool::Lease::Lease(dyn::Ref<ConnectionPool> pool, std::size_t index)
    : pool_(std::move(pool)), index_(index), owner_(::getpid()) {}

// The move leaves other.pool_ null, so the source's destructor gives nothing back and the token
// returns to the pipe once.
ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)), index_(other.index_), owner_(other.owner_) {}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Gives back the connection held so far. Overwriting pool_ without this would keep its token
    // out of the pipe for good.
    release();
    pool_ = std::move(other.pool_);
    index_ = other.index_;
    owner_ = other.owner_;
  }
  return *this;
}

// The reference points into the pool's own vector, which the lease keeps alive through pool_.
const Value& ConnectionPool::Lease::connection() const {
  if (!pool_) throw dyn::RuntimeError("this lease of the connection pool has ended");
  return pool_->connections_[index_];
}

void ConnectionPool::Lease::release() noexcept {
  if (!pool_) return;
  if (::getpid() == owner_) pool_->give_token(index_);
  // Cleared in either process, so a second release(), or the destructor after an explicit one,
  // writes no second byte.
  pool_ = nullptr;
}

// --- Pool ---------------------------------------------------------------------------------------

dyn::Class* ConnectionPool::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("ConnectionPool", "tolvar.connections.pool", {dyn::Object::class_object()},
                                  [] { return std::make_shared<ConnectionPool>(); });
    auto self = [](const Value& s) { return dyn::self_as<ConnectionPool>(s); };
    k->def("__init__",
           {{"self"},
            {"device"},
            {"size"},
            {"via", Value()},
            {"alias", Value("pool")},
            {"kwargs", std::nullopt, Kind::VarKeyword}},
           [self](dyn::Args& a) {
             if (!a[2].is_int()) throw dyn::TypeError("the size of a connection pool must be an int");
             // Checked while still signed, so that -1 is reported as -1. Cast first, it would
             // reach init() as a huge size and be reported as 257.
             check_size(a[2].as_int());
             self(a[0])->init(a[1], static_cast<std::size_t>(a[2].as_int()), a[3], dyn::str(a[4]),
                              dyn::Kwargs::from_dict(a[5]));
             return Value();
           });
    k->def("allocate", {{"self"}, {"timeout", Value()}}, [self](dyn::Args& a) {
      auto pool = std::static_pointer_cast<ConnectionPool>(self(a[0])->shared_from_this());
      // No connection is taken yet: the wait happens in Allocation::enter(). The timeout is
      // checked here, so a bad one raises at this call and not on entering the block.
      return Value(Allocation::make(std::move(pool), timeout_of(a[1])));
    });
    k->def("is_connected", {{"self"}}, [self](dyn::Args& a) { return Value(self(a[0])->is_connected()); });
    k->def("disconnect", {{"self"}}, [self](dyn::Args& a) {
      self(a[0])->disconnect();
      return Value();
    });
    k->set_member("device", Value(dyn::Property::make([self](const Value& s) { return self(s)->device(); })));
    k->set_member("size", Value(dyn::Property::make([self](const Value& s) {
                    return Value(static_cast<dyn::Int>(self(s)->size()));
                  })));
    k->set_member("connections", Value(dyn::Property::make([self](const Value& s) {
                    return Value(dyn::List::make(self(s)->connections()));
                  })));
    return k;
  }();
  return c;
}

dyn::Ref<ConnectionPool> ConnectionPool::make(const Value& device, std::size_t size, const Value& via,
                                              const std::string& alias, const dyn::Kwargs& connect_kwargs) {
  auto pool = std::make_shared<ConnectionPool>();
  pool->init(device, size, via, alias, connect_kwargs);
  return pool;
}

// take_fd_ becomes valid only after all sessions are open, so a failed connect leaves the pool
// uninitialised and init() may be called again. A retry under the same alias needs the sessions of
// the failed attempt closed first.
void ConnectionPool::init(const Value& device, std::size_t size, const Value& via, const std::string& alias,
                          const dyn::Kwargs& connect_kwargs) {
  if (take_fd_) throw dyn::RuntimeError("a connection pool is initialised once");
  // Capped at one past the limit before the conversion: 300 becomes 257 and is still refused, and
  // a size too big for dyn::Int cannot wrap into the accepted range.
  check_size(static_cast<dyn::Int>(std::min<std::size_t>(size, kMaxSize + 1)));
  device_ = device;
  connections_.clear();  // what an earlier, failed initialisation opened stays the device's
  for (std::size_t i = 0; i < size; ++i) {
    Value name(alias + "_" + std::to_string(i));
    // Only an open session is a clash. A closed one left under the alias passes, and connect is
    // called for it.
    if (is_open(held_connection(device, name)))
      throw dyn::ValueError("the connection " + dyn::repr(name) + " of " + device_text() +
                            " is already open: a pool opens its own sessions");
    dyn::Kwargs kwargs = connect_kwargs;
    kwargs.set("alias", name);
    kwargs.set("via", via);
    dyn::call_method(device, "connect", {}, std::move(kwargs));
    // The session is read back from the device's table, not from what connect returns, so one
    // filed under another name is caught below.
    Value connection = held_connection(device, name);
    if (connection.is_none())
      throw dyn::RuntimeError(device_text() + " holds no connection " + dyn::repr(name) +
                              " after connecting it");
    connections_.push_back(connection);
  }
  int fds[2];
  // O_CLOEXEC closes the pipe in programs started by exec, while workers that are merely forked
  // still share it.
  if (::pipe2(fds, O_CLOEXEC) != 0) raise_os_error("cannot make the connection pool's tokens");
  take_fd_ = dyn::FileDescriptor(fds[0]);
  give_fd_ = dyn::FileDescriptor(fds[1]);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // Each index goes in once: a pool of 3 starts with the bytes 0, 1, 2. A pipe is first in, first
  // out, so the connection returned longest ago is lent next.
  for (std::size_t i = 0; i < size; ++i) give_token(i);
}

bool ConnectionPool::is_connected() {
  // An uninitialised pool would otherwise count as connected, since the loop would find nothing
  // closed.
  if (connections_.empty()) return false;
  for (const Value& c : connections_)
    if (!is_open(c)) return false;
  return true;
}

void ConnectionPool::disconnect() {
  for (const Value& c : connections_) dyn::call_method(c, "disconnect");
}

ConnectionPool::Lease ConnectionPool::allocate(std::optional<double> timeout) {
  std::size_t index = take_token(timeout);
  return Lease(std::static_pointer_cast<ConnectionPool>(shared_from_this()), index);
}

// Several processes may wait on the same pipe: poll only says a token may be there, and the read,
// non-blocking, settles who gets it.
std::size_t ConnectionPool::take_token(std::optional<double> timeout) {
  if (!take_fd_) throw dyn::RuntimeError("this connection pool has not been initialised");
  // The deadline is fixed once, so wake-ups lost to another process use up the same time and do
  // not restart it.
  std::optional<Clock::time_point> deadline;
  if (timeout)
    deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout));
  for (;;) {
    unsigned char token = 0;
    // Reading comes before the deadline check, so a timeout of 0 still gets a connection that is
    // free now, and a byte arriving at the last moment is still taken.
    ssize_t n = ::read(take_fd_.get(), &token, 1);
    if (n == 1) {
      if (token >= connections_.size()) throw dyn::RuntimeError("the connection pool's tokens are corrupt");
      return token;
    }
    // End of file on a pipe means that no write end is open, so no token could come back.
    if (n == 0) throw dyn::RuntimeError("the connection pool's tokens are gone");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) raise_os_error("cannot take a connection from the pool");
    if (deadline && Clock::now() >= *deadline)
      throw dyn::TimeoutError("no connection of the pool to " + device_text() + " was free within " +
                              dyn::float_repr(*timeout) + " seconds");
    pollfd p{take_fd_.get(), POLLIN, 0};
    // Readable, timed out or interrupted, each case leads back to the read, which decides what
    // happens next.
    if (::poll(&p, 1, poll_wait(deadline)) < 0 && errno != EINTR)
      raise_os_error("cannot wait for a connection of the pool");
  }
}

void ConnectionPool::give_token(std::size_t index) noexcept {
  // An index of 200 becomes a negative char where char is signed; take_token() reads the same bits
  // as unsigned and gets 200 again.
  auto token = static_cast<char>(index);
  // The pipe holds at most kMaxSize bytes, far below its capacity: the write never blocks.
  dyn::write_all(give_fd_.get(), std::string_view(&token, 1));
}

// Falls back to "?" because it is called while error messages are built, where an exception from
// the device would hide the real one.
std::string ConnectionPool::device_name() {
  try {
    return dyn::repr(dyn::getattr(device_, "name"));
  } catch (const dyn::Exception&) {
    return "?";
  }
}

std::string ConnectionPool::device_text() {
  return "device " + device_name();
}

void ConnectionPool::repr_into(std::string& out) {
  out += "<ConnectionPool";
  if (!device_.is_none()) out += " of " + device_name();
  out += " (" + std::to_string(size()) + " connection" + (size() == 1 ? "" : "s") + ") at " +
         dyn::address_text(this) + ">";
}

// --- Allocation ---------------------------------------------------------------------------------

dyn::Class* Allocation::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Allocation", "tolvar.connections.pool", {dyn::Object::class_object()});
    k->def("__enter__", {{"self"}}, [](dyn::Args& a) { return dyn::self_as<Allocation>(a[0])->enter(); });
    k->def("__exit__", {{"self"}, {"exc_type"}, {"exc_value"}, {"traceback"}}, [](dyn::Args& a) {
      dyn::self_as<Allocation>(a[0])->exit();
      return Value(false);
    });
    return k;
  }();
  return c;
}

dyn::Ref<Allocation> Allocation::make(dyn::Ref<ConnectionPool> pool, std::optional<double> timeout) {
  auto allocation = std::make_shared<Allocation>();
  allocation->pool_ = std::move(pool);
  allocation->timeout_ = timeout;
  return allocation;
}

Value Allocation::enter() {
  // exit() empties lease_, so one Allocation can be entered several times in turn, possibly with a
  // different connection each time.
  if (lease_) throw dyn::RuntimeError("this allocation already holds a connection");
  // If allocate() raises, lease_ stays empty and the block may be entered again.
  lease_.emplace(pool_->allocate(timeout_));
  return lease_->connection();
}

void init_pool_module(dyn::Module& m) {
  m.set("ConnectionPool", ConnectionPool::class_object()->self());
  m.set("Allocation", Allocation::class_object()->self());
}

}  // namespace tolvar::connections
