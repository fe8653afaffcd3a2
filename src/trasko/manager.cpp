/*
 * Adds connecting, disconnecting and the command services to the framework's ConnectionManager and
 * Device classes. The device operations go through the device's `connectionmgr`; connect picks a
 * setting and an alias, opens a REST or session connection and stores it in the manager's
 * `connections` dict under that alias, where the other operations look it up. Disconnecting
 * removes no entry here, so whether a connection is up is asked of the connection itself. prestart
 * chooses settings with the same function as connect, so both arrive at the same connection name.
 */
#include "trasko/manager.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "tolvar/connections/pool.hpp"
#include "tolvar/topology/connectionmgr.hpp"
#include "tolvar/topology/device.hpp"
#include "trasko/connection.hpp"
#include "trasko/errors.hpp"
#include "trasko/rest.hpp"

namespace trasko {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

Value settings_of(const Value& device) {
  return dyn::getattr(device, "connections", Value());
}

// Takes None as the mapping, so lookups can be nested: a missing level ends in None instead of an
// error.
Value lookup(const Value& mapping, const Value& key) {
  if (mapping.is_none() || !dyn::contains(mapping, key)) return Value();
  return dyn::getitem(mapping, key);
}

std::string device_name(const Value& device) {
  return dyn::repr(dyn::getattr(device, "name", Value()));
}

// `via` when given; else "cli" when the device has it, else its first connection.
std::string choose_via(const Value& device, const Value& via) {
  if (!via.is_none()) return dyn::str(via);
  Value settings = settings_of(device);
  if (!settings.is_none()) {
    if (dyn::contains(settings, Value("cli"))) return "cli";
    // `defaults` sits among the connections but holds common settings such as the alias, so it is
    // never chosen. With the keys "defaults", "a", "b" met in that order, the result is "a"; with
    // "defaults" alone, the error below is raised.
    for (const Value& name : dyn::iterate(settings))
      if (!(name == Value("defaults"))) return dyn::str(name);
  }
  throw ConnectionError("Failed to connect to device " + device_name(device) +
                        ": it has no connection settings");
}

Value manager_device(const Value& mgr) {
  Value device = dyn::self_as<tolvar::topology::ConnectionManager>(mgr)->device();
  if (device.is_none()) throw dyn::RuntimeError("the device of this connection manager no longer exists");
  return device;
}

// Gives the manager's own dict, not a copy, so what connect stores through it is seen by later
// lookups. The manager keeps ownership.
dyn::Dict& connections_of(const Value& mgr) {
  auto* d = dyn::getattr(mgr, "connections").as<dyn::Dict>();
  if (!d) throw dyn::TypeError("the connections of a connection manager are held in a dict");
  return *d;
}

Value alias_or_default(const Value& mgr, const Value& alias) {
  return alias.is_none() ? Value(default_alias(manager_device(mgr))) : Value(dyn::str(alias));
}

// A session connection is asked directly; anything else held under an alias, such as a REST
// connection, answers through its `is_connected` method.
bool connected(const Value& connection) {
  auto* c = connection.as<Connection>();
  return c ? c->is_connected() : dyn::truthy(dyn::call_method(connection, "is_connected"));
}

// A REST block gives a REST connection; any other, a session to a spawned program.
Value open_connection(const Value& device, const ConnectOptions& options) {
  if (is_rest_block(lookup(settings_of(device), Value(options.via))))
    return Value(RestConnection::open(device, options));
  return Value(Connection::open(device, options));
}

// The positions in `a` follow the parameter list in install_on_manager, from 1 for `via` to 7 for
// the dict of extra keywords, so the two must change together.
Value mgr_connect(dyn::Args& a) {
  Value mgr = a[0], device = manager_device(mgr);
  ConnectOptions options;
  options.via = choose_via(device, a[1]);
  options.alias = dyn::str(alias_or_default(mgr, a[2]));
  options.log_stdout = dyn::truthy(a[3]);
  options.logfile = a[4].is_none() ? std::string() : dyn::str(a[4]);
  options.init_config_commands = a[5];
  if (!a[6].is_none()) options.timeout = a[6].as_float();
  // Of the extra keywords only this one is read; others are accepted without effect.
  options.init_exec_commands = dyn::Kwargs::from_dict(a[7]).get("init_exec_commands");
  dyn::Dict& held = connections_of(mgr);
  Value key(options.alias);
  const Value* existing = held.find(key);
  // A live connection under the alias makes connect do nothing, even when another `via` is asked
  // for. One that is down is replaced below.
  if (existing && connected(*existing)) return Value();
  // The connection is opened before setitem runs, so when opening throws, the dict keeps what it
  // held.
  held.setitem(key, open_connection(device, options));
  return Value();
}

Value mgr_is_connected(dyn::Args& a) {
  const Value* c = connections_of(a[0]).find(alias_or_default(a[0], a[1]));
  return Value(c && connected(*c));
}

// An unknown alias is ignored. The entry stays in the dict, and the next connect under this alias
// finds it down and opens a new connection in its place.
Value mgr_disconnect(dyn::Args& a) {
  const Value* c = connections_of(a[0]).find(alias_or_default(a[0], a[1]));
  if (c) dyn::call_method(*c, "disconnect");
  return Value();
}

Value mgr_disconnect_all(dyn::Args& a) {
  for (auto [alias, c] : connections_of(a[0]).items()) dyn::call_method(c, "disconnect");
  return Value();
}

// The connection that the device's own services reach: the default alias's, else the first one. A
// connection pool held under an alias is passed over: its sessions are only lent, one at a time.
Value default_connection(const Value& device) {
  Value mgr = dyn::getattr(device, "connectionmgr");
  dyn::Dict& held = connections_of(mgr);
  auto pool = [](const Value& c) { return c.as<tolvar::connections::ConnectionPool>() != nullptr; };
  if (const Value* c = held.find(Value(default_alias(device))); c && !pool(*c)) return *c;
  for (auto [alias, c] : held.items())
    if (!pool(c)) return c;
  // An AttributeError, because this is reached by reading an attribute of the device, such as
  // `execute`.
  throw dyn::AttributeError("device " + device_name(device) + " is not connected");
}

}  // namespace

void prestart(const std::vector<std::pair<Value, Value>>& targets) {
  std::vector<std::pair<Value, std::string>> chosen;
  for (const auto& [device, via] : targets) {
    try {
      chosen.emplace_back(device, choose_via(device, via));
    } catch (const ConnectionError&) {
      // The device's own connect reports it.
    }
  }
  Connection::prestart(chosen);
}

void end_prestarted() {
  Connection::end_prestarted();
}

namespace {

void install_on_manager() {
  dyn::Class* k = tolvar::topology::ConnectionManager::class_object();
  k->def("connect",
         {{"self"},
          {"via", Value()},
          {"alias", Value()},
          {"log_stdout", Value(true)},
          {"logfile", Value()},
          {"init_config_commands", Value()},
          {"timeout", Value()},
          {"kwargs", std::nullopt, Kind::VarKeyword}},
         mgr_connect);
  k->def("is_connected", {{"self"}, {"alias", Value()}}, mgr_is_connected);
  k->def("disconnect", {{"self"}, {"alias", Value()}}, mgr_disconnect);
  k->def("disconnect_all", {{"self"}}, mgr_disconnect_all);
}

void install_on_device() {
  dyn::Class* k = tolvar::topology::Device::class_object();
  // Passes everything after the device on unchanged, so that the parameters and defaults of
  // connect are stated only once, on the manager.
  k->set_member("connect", Value(dyn::Function::raw("connect", [](dyn::Args& args, dyn::Kwargs& kwargs) {
                  if (args.empty()) throw dyn::TypeError("connect() needs the device");
                  Value mgr = dyn::getattr(args[0], "connectionmgr");
                  return dyn::call_method(mgr, "connect", dyn::Args(args.begin() + 1, args.end()), kwargs);
                })));
  // The lambda keeps a copy of the pointer `op`, which stays valid after the loop because it
  // points to a string literal.
  for (const char* op : {"is_connected", "disconnect"})
    k->def(op, {{"self"}, {"alias", Value()}}, [op](dyn::Args& a) {
      return dyn::call_method(dyn::getattr(a[0], "connectionmgr"), op, {}, {{"alias", a[1]}});
    });
  // As a property, the service is looked up at each read, so after a reconnect `device.execute`
  // reaches the new connection. With no connection to use, the read itself raises, before any
  // call.
  for (const char* service : {"execute", "configure", "traceroute"})
    k->set_member(service, Value(dyn::Property::make([service](const Value& device) {
                    return dyn::getattr(default_connection(device), service);
                  })));
}

}  // namespace

std::string default_alias(const Value& device) {
  // With {"defaults": {"alias": "x"}} the result is "x"; when the connections, the `defaults`
  // block or its alias is missing, it is "default".
  Value alias = lookup(lookup(settings_of(device), Value("defaults")), Value("alias"));
  return alias.is_none() ? "default" : dyn::str(alias);
}

void install_manager_operations() {
  install_on_manager();
  install_on_device();
}

}  // namespace trasko
