#include "tolvar/connections/pool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/pcall.hpp"
#include "tolvar/topology/connectionmgr.hpp"

namespace {

using dyn::Value;
using tolvar::connections::ConnectionPool;
using Kind = dyn::Param::Kind;

// A stand-in connection: answers `is_connected` and runs a command by naming itself.
dyn::Class* connection_class() {
  static dyn::Class* k = [] {
    auto* c = dyn::Class::make("StandinConnection", {dyn::Object::class_object()}, "tests.pool");
    c->def("is_connected", {{"self"}}, [](dyn::Args& a) { return dyn::getattr(a[0], "open"); });
    c->def("execute", {{"self"}, {"command"}},
           [](dyn::Args& a) { return Value(dyn::str(dyn::getattr(a[0], "alias")) + ": " + dyn::str(a[1])); });
    return c;
  }();
  return k;
}

// A stand-in device: its `connect` records each call's keywords in `calls` and files a new
// connection under the alias in its connection manager; an alias named in `refused` fails.
dyn::Class* device_class() {
  static dyn::Class* k = [] {
    auto* d = dyn::Class::make("StandinDevice", {dyn::Object::class_object()}, "tests.pool");
    d->def("connect", {{"self"}, {"kwargs", std::nullopt, Kind::VarKeyword}}, [](dyn::Args& a) {
      dyn::call_method(dyn::getattr(a[0], "calls"), "append", {a[1]});
      Value alias = dyn::getitem(a[1], Value("alias"));
      if (dyn::contains(dyn::getattr(a[0], "refused"), alias))
        throw dyn::OSError("refused " + dyn::str(alias));
      Value connection = dyn::call(connection_class()->self());
      dyn::setattr(connection, "alias", alias);
      dyn::setattr(connection, "open", Value(true));
      dyn::setitem(dyn::getattr(dyn::getattr(a[0], "connectionmgr"), "connections"), alias, connection);
      return Value();
    });
    return d;
  }();
  return k;
}

Value standin_device(std::vector<Value> refused = {}) {
  Value device = dyn::call(device_class()->self());
  dyn::setattr(device, "name", Value("R1"));
  dyn::setattr(device, "calls", Value(dyn::List::make()));
  dyn::setattr(device, "refused", Value(dyn::List::make(std::move(refused))));
  dyn::setattr(device, "connectionmgr", Value(tolvar::topology::ConnectionManager::make(device)));
  return device;
}

Value pool_class() {
  tolvar::register_modules();
  return dyn::getattr(Value(dyn::import_module("tolvar.connections.pool")), "ConnectionPool");
}

TEST(ConnectionPool, OpensItsOwnSessionsThroughTheDevice) {
  Value device = standin_device();
  Value pool =
      dyn::call(pool_class(), {device, Value(3)}, {{"via", Value("vty")}, {"log_stdout", Value(false)}});
  EXPECT_EQ(dyn::repr(dyn::getattr(device, "calls")),
            "[{'log_stdout': False, 'alias': 'pool_0', 'via': 'vty'}, "
            "{'log_stdout': False, 'alias': 'pool_1', 'via': 'vty'}, "
            "{'log_stdout': False, 'alias': 'pool_2', 'via': 'vty'}]");
  EXPECT_TRUE(dyn::getattr(pool, "device").is(device));
  EXPECT_EQ(dyn::getattr(pool, "size"), Value(3));
  Value held = dyn::getattr(dyn::getattr(device, "connectionmgr"), "connections");
  std::vector<Value> connections = dyn::iterate(dyn::getattr(pool, "connections"));
  ASSERT_EQ(connections.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(connections[i].is(dyn::getitem(held, Value("pool_" + std::to_string(i)))));
  EXPECT_EQ(dyn::repr(pool).rfind("<ConnectionPool of 'R1' (3 connections) at 0x", 0), 0u) << dyn::repr(pool);
  // A copy of a pool is the pool: its sessions and tokens cannot be duplicated.
  EXPECT_TRUE(dyn::deepcopy(pool).is(pool));
}

TEST(ConnectionPool, RefusesWhatWouldShareOrLoseASession) {
  Value cls = pool_class();
  auto build = [&](Value device, Value size, dyn::Kwargs kw = {}) {
    return [=] { dyn::call(cls, {device, size}, kw); };
  };
  EXPECT_EQ(error_text<dyn::ValueError>(build(standin_device(), Value(0))),
            "ValueError: a connection pool holds 1 to 256 connections, not 0");
  EXPECT_EQ(error_text<dyn::ValueError>(build(standin_device(), Value(257))),
            "ValueError: a connection pool holds 1 to 256 connections, not 257");
  EXPECT_EQ(error_text<dyn::TypeError>(build(standin_device(), Value(2.0))),
            "TypeError: the size of a connection pool must be an int");
  // A second pool under the same aliases would drive the first one's sessions.
  Value device = standin_device();
  dyn::call(cls, {device, Value(1)});
  EXPECT_EQ(
      error_text<dyn::ValueError>(build(device, Value(2))),
      "ValueError: the connection 'pool_0' of device 'R1' is already open: a pool opens its own sessions");
  EXPECT_NO_THROW(dyn::call(cls, {device, Value(2)}, {{"alias", Value("batch")}}));
  // A failed connect passes unchanged.
  EXPECT_EQ(error_text<dyn::OSError>(build(standin_device({Value("pool_1")}), Value(2))),
            "OSError: refused pool_1");
}

TEST(ConnectionPool, LeasesLendEachConnectionOnceAtATime) {
  auto pool = ConnectionPool::make(standin_device(), 2);
  std::set<std::size_t> lent;
  {
    auto first = pool->allocate();
    auto second = pool->allocate();
    lent = {first.index(), second.index()};
    EXPECT_TRUE(first.connection().is(pool->connections()[first.index()]));
    EXPECT_EQ(error_text<dyn::TimeoutError>([&] { pool->allocate(0.05); }),
              "TimeoutError: no connection of the pool to device 'R1' was free within 0.05 seconds");
    // Moving a lease hands it over; only the last holder gives the connection back.
    auto moved = std::move(first);
    EXPECT_FALSE(first.held());
    second.release();
    EXPECT_FALSE(second.held());
    auto again = pool->allocate(0.05);
    EXPECT_EQ(dyn::str(dyn::call_method(again.connection(), "execute", {Value("show version")})),
              "pool_" + std::to_string(again.index()) + ": show version");
  }
  EXPECT_EQ(lent, (std::set<std::size_t>{0, 1}));
  // Every lease has ended: both connections are free again.
  auto a = pool->allocate(0.05);
  auto b = pool->allocate(0.05);
  EXPECT_NE(a.index(), b.index());
}

TEST(ConnectionPool, AllocationIsAScopedBlockThatNeverHandlesAnError) {
  Value pool = dyn::call(pool_class(), {standin_device(), Value(1)});
  Value allocation = dyn::call_method(pool, "allocate");
  Value connection = dyn::call_method(allocation, "__enter__");
  EXPECT_TRUE(connection.is(dyn::getitem(dyn::getattr(pool, "connections"), Value(0))));
  EXPECT_EQ(error_text<dyn::RuntimeError>([&] { dyn::call_method(allocation, "__enter__"); }),
            "RuntimeError: this allocation already holds a connection");
  EXPECT_EQ(error_text<dyn::TimeoutError>([&] {
              dyn::call_method(dyn::call_method(pool, "allocate", {}, {{"timeout", Value(0)}}), "__enter__");
            }),
            "TimeoutError: no connection of the pool to device 'R1' was free within 0.0 seconds");
  Value error(std::make_shared<dyn::KeyError>(Value("k")));
  Value handled =
      dyn::call_method(allocation, "__exit__", {Value(dyn::type_of(error)->self()), error, Value()});
  EXPECT_EQ(handled, Value(false));
  // The exit gave the connection back; the same block can be entered again.
  EXPECT_TRUE(dyn::call_method(allocation, "__enter__").is(connection));
  dyn::call_method(allocation, "__exit__", {Value(), Value(), Value()});
  EXPECT_EQ(error_text<dyn::ValueError>([&] {
              dyn::call_method(pool, "allocate", {}, {{"timeout", Value(-1)}});
            }),
            "ValueError: timeout must be a non-negative number");
}

// Workers of a parallel call share the pool: each connection is driven by one worker at a time.
// A worker marks the connection it holds with a file that only one holder can create.
TEST(ConnectionPool, ForkedWorkersNeverDriveOneSessionAtOnce) {
  auto pool = ConnectionPool::make(standin_device(), 2);
  auto dir = std::filesystem::temp_directory_path() / ("pool-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<Value> used = tolvar::run_workers(6, [&](std::size_t) {
    auto lease = pool->allocate();
    std::string mark = (dir / std::to_string(lease.index())).string();
    int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) return Value("connection " + std::to_string(lease.index()) + " was already held");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::close(fd);
    ::unlink(mark.c_str());
    return Value(static_cast<dyn::Int>(lease.index()));
  });
  std::filesystem::remove_all(dir);
  std::set<dyn::Int> indexes;
  for (const Value& u : used) {
    ASSERT_TRUE(u.is_int()) << dyn::str(u);
    indexes.insert(u.as_int());
  }
  EXPECT_EQ(indexes, (std::set<dyn::Int>{0, 1}));
  // Every worker gave its connection back.
  auto a = pool->allocate(0.05);
  auto b = pool->allocate(0.05);
}

// A worker inherits its parent's lease but never gives back a connection that the parent holds.
TEST(ConnectionPool, ALeaseIsGivenBackOnlyByItsOwnProcess) {
  auto pool = ConnectionPool::make(standin_device(), 1);
  auto held = pool->allocate();
  tolvar::run_workers(1, [&](std::size_t) {
    held.release();
    return Value();
  });
  EXPECT_THROW(pool->allocate(0.05), dyn::TimeoutError);
  held.release();
  EXPECT_NO_THROW(pool->allocate(0.05));
}

}  // namespace
