// A pool of connections to one device: several sessions opened together, before a batch, and lent
// out one at a time to the workers of a parallel call, so that each worker drives a session of its
// own and no two workers ever drive the same one at once.
//
// The framework layer knows devices only as objects: the pool opens its sessions through the
// device's `connect(alias=..., via=..., **kwargs)`, under the aliases "{alias}_0", "{alias}_1"...,
// and takes each opened connection from the device's `connectionmgr.connections`.
//
// Lending works across processes. The pool holds a pipe filled with one byte per connection, the
// connection's index. Taking a connection reads one byte (waiting while every byte is out);
// returning it writes the byte back. Forked workers inherit the pipe, so the pipe alone decides who
// holds which session, whichever process asks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dyn/files.hpp"
#include "dyn/object.hpp"

namespace dyn {
class Module;
}

namespace tolvar::connections {

class ConnectionPool : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // One connection taken from the pool, given back when the lease ends (or on `release()`). A lease
  // is given back only by the process that took it: a forked copy of a lease never returns a
  // connection its parent still holds.
  class Lease {
   public:
    Lease(dyn::Ref<ConnectionPool> pool, std::size_t index);
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

    const dyn::Value& connection() const;
    std::size_t index() const { return index_; }
    bool held() const { return pool_ != nullptr; }
    void release() noexcept;

   private:
    dyn::Ref<ConnectionPool> pool_;
    std::size_t index_ = 0;
    pid_t owner_ = 0;
  };

  // At most this many connections: a connection's index travels as one byte.
  static constexpr std::size_t kMaxSize = 256;

  // A pool of `size` connections to `device`, each opened by the device's `connect` with the alias
  // "{alias}_{i}", the connection setting `via` (None: the device's choice) and `connect_kwargs`.
  static dyn::Ref<ConnectionPool> make(const dyn::Value& device, std::size_t size,
                                       const dyn::Value& via = dyn::None, const std::string& alias = "pool",
                                       const dyn::Kwargs& connect_kwargs = {});
  // Opens the connections, then fills the pipe. ValueError for a size outside 1..kMaxSize or for an
  // alias whose connection is already open (its session would be driven from outside the pool);
  // errors of `connect` pass unchanged.
  void init(const dyn::Value& device, std::size_t size, const dyn::Value& via, const std::string& alias,
            const dyn::Kwargs& connect_kwargs);

  // Takes a free connection, waiting for one while all are lent out: for ever, or at most `timeout`
  // seconds, after which it raises TimeoutError.
  Lease allocate(std::optional<double> timeout = std::nullopt);

  // Whether every connection of the pool is open.
  bool is_connected();
  // Closes every connection of the pool (a device that holds the pool under an alias closes it
  // by that alias).
  void disconnect();

  const dyn::Value& device() const { return device_; }
  std::size_t size() const { return connections_.size(); }
  const std::vector<dyn::Value>& connections() const { return connections_; }

  // A pool stands for open sessions and the tokens that guard them: a copy is the pool itself.
  dyn::Value copy_shallow() override { return self(); }
  dyn::Value copy_deep(dyn::CopyMemo&) override { return self(); }
  // "<ConnectionPool of 'R1' (2 connections) at 0x...>".
  void repr_into(std::string& out) override;

 private:
  std::size_t take_token(std::optional<double> timeout);
  void give_token(std::size_t index) noexcept;
  std::string device_name();
  std::string device_text();

  dyn::Value device_;
  std::vector<dyn::Value> connections_;
  dyn::FileDescriptor take_fd_;  // the pipe's read end, non-blocking: waiting is done with poll
  dyn::FileDescriptor give_fd_;
};

// What `ConnectionPool.allocate()` returns to the language: a scoped block whose entry takes a
// connection and yields it, and whose exit gives it back. The exit never reports an error raised
// inside the block as handled: the error always goes on to the caller.
class Allocation : public dyn::Object {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Allocation> make(dyn::Ref<ConnectionPool> pool, std::optional<double> timeout);

  // RuntimeError when the block is entered a second time while it holds its connection.
  dyn::Value enter();
  void exit() { lease_.reset(); }

 private:
  dyn::Ref<ConnectionPool> pool_;
  std::optional<double> timeout_;
  std::optional<ConnectionPool::Lease> lease_;
};

// Fills the module `tolvar.connections.pool`.
void init_pool_module(dyn::Module& m);

}  // namespace tolvar::connections
