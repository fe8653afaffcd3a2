#include "zavik/harness/connector.hpp"

#include <optional>
#include <string>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "tolvar/connections/pool.hpp"
#include "trasko/manager.hpp"

namespace zavik::harness {

using dyn::Value;

namespace {

// The connections wanted for one context: the names given (None for the device's default one).
struct Wanted {
  Value context;
  std::vector<Value> names;
};

std::vector<Value> names_of(const Value& given) {
  if (given.is_none() || given.is_str()) return {given};
  return dyn::iterate(given);
}

// The device's connection map; TypeError when it is no dict.
dyn::Dict& map_of(const Value& device) {
  Value mapping = dyn::getattr(device, "mapping");
  auto* d = mapping.as<dyn::Dict>();
  if (!d)
    throw dyn::TypeError("the connection map of a device is a dict, not '" + dyn::type_name(mapping) + "'");
  return *d;
}

std::vector<Wanted> wanted_connections(const Value& device) {
  Value mapping = dyn::getattr(device, "mapping");
  map_of(device);
  if (!dyn::truthy(mapping)) return {{Value("cli"), {Value()}}};
  std::vector<Wanted> wanted;
  for (const Value& context : dyn::iterate(mapping))
    wanted.push_back({context, names_of(dyn::getitem(mapping, context))});
  return wanted;
}

// The pool size asked for, checked; nothing without one.
std::optional<std::size_t> pool_size_of(const Value& pool_size) {
  if (pool_size.is_none()) return std::nullopt;
  if (!pool_size.is_int())
    throw dyn::TypeError("'pool_size' must be an int, not '" + dyn::type_name(pool_size) + "'");
  dyn::Int size = pool_size.as_int();
  if (size < 1 || size > static_cast<dyn::Int>(tolvar::connections::ConnectionPool::kMaxSize))
    throw dyn::ValueError("'pool_size' must be from 1 to " +
                          std::to_string(tolvar::connections::ConnectionPool::kMaxSize) + ", not " +
                          dyn::str(pool_size));
  return static_cast<std::size_t>(size);
}

// Pools are for the command-line sessions that parsing draws on.
bool pooled(const Value& context, const std::optional<std::size_t>& pool) {
  return pool && context == Value("cli");
}

// Opens a pool of `size` sessions of the connection `name` and holds it under `alias`; the
// connection the pool's sessions use.
Value open_pool(const Value& device, const Value& name, const Value& alias, std::size_t size) {
  auto pool = tolvar::connections::ConnectionPool::make(device, size, name, dyn::str(alias));
  dyn::setitem(dyn::getattr(dyn::getattr(device, "connectionmgr"), "connections"), alias, Value(pool));
  return dyn::getattr(pool->connections().front(), "via", name);
}

// Opens the connection `name` under `alias`; the connection it used.
Value open_connection(const Value& device, const Value& name, const Value& alias) {
  dyn::call_method(device, "connect", {}, {{"via", name}, {"alias", alias}});
  Value connection = dyn::getattr(device, dyn::str(alias), Value());
  return connection.is_none() ? name : dyn::getattr(connection, "via", name);
}

}  // namespace

void connect_device(const Value& device, const Value& pool_size, const Value& summary) {
  std::vector<Wanted> wanted = wanted_connections(device);
  // The map names only what is open: it is filled back as connections open.
  Value mapping = dyn::getattr(device, "mapping");
  map_of(device).clear();
  std::optional<std::size_t> pool = pool_size_of(pool_size);
  auto connected = dyn::List::make();
  dyn::setitem(summary, Value("connected"), Value(connected));
  for (const Wanted& w : wanted) {
    for (const Value& name : w.names) {
      Value alias = name.is_none() ? Value(trasko::default_alias(device)) : name;
      bool in_pool = pooled(w.context, pool);
      Value via = in_pool ? open_pool(device, name, alias, *pool) : open_connection(device, name, alias);
      connected->append(
          Value(dyn::Tuple::make({alias, via, in_pool ? Value(static_cast<dyn::Int>(*pool)) : Value()})));
      if (!dyn::contains(mapping, w.context)) dyn::setitem(mapping, w.context, alias);
    }
  }
}

void set_connection_map(const Value& device, const Value& wanted) {
  dyn::Dict& map = map_of(device);
  map.clear();
  if (dyn::truthy(wanted))
    for (const Value& context : dyn::iterate(wanted)) map.setitem(context, dyn::getitem(wanted, context));
}

std::vector<std::pair<Value, Value>> planned_sessions(const Value& device, const Value& pool_size) {
  std::optional<std::size_t> pool = pool_size_of(pool_size);
  std::vector<std::pair<Value, Value>> sessions;
  for (const Wanted& w : wanted_connections(device))
    for (const Value& name : w.names)
      for (std::size_t i = 0, n = pooled(w.context, pool) ? *pool : 1; i < n; ++i)
        sessions.emplace_back(device, name);
  return sessions;
}

Value connect_device_function() {
  auto f = dyn::Function::make("connect_device", {{"device"}, {"pool_size"}, {"summary"}}, [](dyn::Args& a) {
    connect_device(a[0], a[1], a[2]);
    return Value();
  });
  f->set_module("zavik.harness.utils");
  return Value(f);
}

}  // namespace zavik::harness
