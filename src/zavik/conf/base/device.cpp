#include "zavik/conf/base/device.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "trasko/manager.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/conf/base/api.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/device_learn.hpp"
#include "zavik/conf/base/device_parse.hpp"
#include "zavik/conf/base/factory.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/base/model_ops.hpp"

namespace zavik::conf::base {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

constexpr const char* kModule = "zavik.conf.base.device";

// The device's `os` when it can be read, else None.
Value readable_os(const Value& device) {
  try {
    return dyn::getattr(device, "os", Value());
  } catch (const dyn::Exception&) {
    return Value();
  }
}

// A device with an operating system connects under the alias "cli" unless told otherwise.
void set_connection_defaults(const Value& device) {
  if (!dyn::truthy(readable_os(device))) return;
  Value connections = dyn::getattr(device, "connections");
  if (!dyn::contains(connections, Value("defaults")))
    dyn::setitem(connections, Value("defaults"), Value(tolvar::datastructures::AttrDict::make()));
  dyn::setitem(dyn::getitem(connections, Value("defaults")), Value("alias"), Value("cli"));
}

// The initialiser: (self, name, alias, tacacs, connections, passwords, clean, custom, credentials,
// context, interfaces, features, **kwargs).
Value initialise(dyn::Args& a) {
  Value self = a[0];
  auto* dev = dyn::self_as<Device>(self);
  dyn::setattr(self, "context", a[9]);
  dyn::setattr(self, "aliases", Value(dyn::List::make()));
  dyn::setattr(self, "features", Value(dyn::Set::make()));
  dyn::setattr(self, "_name", a[1]);
  dyn::setattr(self, "roles", Value(dyn::List::make()));
  dyn::setattr(self, "mapping", Value(dyn::Dict::make()));
  dyn::setattr(self, "api", dyn::call(API::class_object()->self(), {self}));
  dyn::Kwargs further = dyn::Kwargs::from_dict(a[12]);
  dev->tolvar::topology::Device::init(a[1], {a[2], a[3], a[4], a[5], a[6], a[10], a[7], a[8]}, further);
  configurable_init(self, further);
  if (!a[11].is_none())
    for (const Value& feature : dyn::iterate(a[11])) dyn::call_method(self, "add_feature", {feature});
  set_connection_defaults(self);
  return Value();
}

void def_queries(dyn::Class* k) {
  def_query(k, {"find_interfaces", [] { return BaseInterface::class_object(); },
                [](const Value& self) { return dyn::getattr(self, "interfaces"); }, true, true});
  def_query(k, {"find_features", [] { return DeviceFeature::class_object(); },
                [](const Value& self) { return dyn::getattr(self, "features"); }, false, false});
}

dyn::logging::Logger& logger() {
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger(kModule);
  return *log;
}

// Device error patterns go to the configuration and execution services of `owner` (the connection
// just opened). Each service is readied on its own: one that is missing or refuses the patterns is reported
// and leaves the other as it is. A connection that runs no commands at all (a REST one) has
// nothing to ready.
void add_error_patterns(const Value& device, const Value& owner) {
  if (!dyn::hasattr(owner, "configure") && !dyn::hasattr(owner, "execute")) return;
  for (const char* service : {"configure", "execute"}) {
    try {
      Value patterns = dyn::getattr(dyn::getattr(owner, service), "error_pattern");
      for (auto pattern : TRASKO_ERROR_PATTERNS) dyn::call_method(patterns, "append", {Value(pattern)});
    } catch (const dyn::Exception& e) {
      logger().warning("%s: the device error patterns could not be added to the '%s' service: %s",
                       {dyn::getattr(device, "name"), Value(service), Value(e.text())});
    }
  }
}

// The time limits of the device's custom settings, each applied on its own.
void apply_time_limits(const Value& device, const Value& owner) {
  Value custom = dyn::getattr(device, "custom", Value());
  if (custom.is_none()) return;
  for (auto [key, service] :
       {std::pair{"execute_timeout", "execute"}, std::pair{"configure_timeout", "configure"},
        std::pair{"traceroute_timeout", "traceroute"}}) {
    try {
      if (!dyn::contains(custom, Value(key))) continue;
      dyn::setattr(dyn::getattr(owner, service), "timeout", dyn::getitem(custom, Value(key)));
    } catch (const dyn::Exception& e) {
      logger().warning("%s: the time limit %s could not be applied to the '%s' service: %s",
                       {dyn::getattr(device, "name"), Value(key), Value(service), Value(e.text())});
    }
  }
}

// The connection a connect call opened: the one of the alias it named, else the default alias's.
// Its services are readied, rather than those the device reaches by default, so that every session
// of a device (a pool's, say) rejects device errors. The device itself when the manager holds no
// such connection.
Value opened_connection(const Value& device, const Value& manager, const dyn::Kwargs& kwargs) {
  Value alias = kwargs.get("alias");
  std::string name = alias.is_none() ? trasko::default_alias(device) : dyn::str(alias);
  Value held = dyn::getattr(manager, "connections", Value());
  if (held.is_none() || !dyn::contains(held, Value(name))) return device;
  return dyn::getitem(held, Value(name));
}

// connect(self, *args, **kwargs): the connection manager opens the connection, then its services
// are readied.
Value connect(dyn::Args& args, dyn::Kwargs& kwargs) {
  if (args.empty()) throw dyn::TypeError("Device.connect() missing 'self'");
  Value self = args.front();
  dyn::Args rest(args.begin() + 1, args.end());
  Value manager = dyn::getattr(self, "connectionmgr");
  dyn::call_method(manager, "connect", std::move(rest), kwargs);
  Value owner = opened_connection(self, manager, kwargs);
  add_error_patterns(self, owner);
  apply_time_limits(self, owner);
  return Value();
}

// The management-interface service of the service library for the device's tokens.
Value management_service(const Value& device) {
  Value sdk(dyn::import_module("zavik.libs.sdk"));
  Value node(abstract::Lookup::from_device(device, {{"sdk", sdk}}));
  for (const char* step : {"sdk", "libs", "abstracted_libs", "management_interface", "ManagementInterface"})
    node = dyn::getattr(node, step);
  return dyn::call(node);
}

// learn_management(self, connection_ip): the first interface that carries one of the addresses.
Value learn_management(dyn::Args& a) {
  Value self = a[0];
  Value service = management_service(self);
  std::vector<Value> addresses =
      a[1].as<dyn::List>() ? a[1].as<dyn::List>()->items : std::vector<Value>{a[1]};
  try {
    for (const Value& address : addresses) {
      Value name =
          dyn::call_method(service, "get_interface_name", {}, {{"device", self}, {"ipaddress", address}});
      dyn::setattr(self, "management_interface", name);
      if (!name.is_none()) break;
    }
  } catch (const dyn::AttributeError&) {
    dyn::setattr(self, "management_interface", Value());
  }
  return Value();
}

void def_members(dyn::Class* k) {
  for (const char* name : {"_platform", "_os", "aliases", "features", "roles"}) k->set_member(name, Value());
  k->set_member("obj_state", Value("active"));
  std::vector<dyn::Param> params{{"self"}, {"name"}};
  for (const char* p : {"alias", "tacacs", "connections", "passwords", "clean", "custom", "credentials"})
    params.push_back({p, Value()});
  params.push_back({"context", Value("cli")});
  params.push_back({"interfaces", Value()});
  params.push_back({"features", Value()});
  params.push_back({"kwargs", std::nullopt, Kind::VarKeyword});
  k->def("__init__", std::move(params), initialise);
  dyn::def_derived_comparisons(k);
  def_queries(k);
  auto connect_op = dyn::Function::raw("connect", connect);
  connect_op->set_qualname("Device.connect").set_module(kModule);
  k->set_member("connect", Value(connect_op));
  k->def("learn_management", {{"self"}, {"connection_ip"}}, learn_management);
  def_parse_ops(k);
  def_learn_ops(k);
  def_feature_ops(
      k, {[] { return DeviceFeature::class_object(); }, "_on_added_from_device", "_on_removed_from_device"});
  def_traced(k, "_on_added_from_testbed", "testbed", [](const Value& self, const Value& testbed) {
    dyn::self_as<Device>(self)->set_testbed(testbed);
    return Value();
  });
  def_traced_op(k, "_on_removed_from_testbed", {{"self"}}, [](dyn::Args& a) {
    dyn::self_as<Device>(a[0])->set_testbed(Value());
    return Value();
  });
  k->set_member("platform",
                Value(dyn::Property::make([](const Value& s) { return dyn::self_as<Device>(s)->platform(); },
                                          [](const Value& s, Value v) { dyn::setattr(s, "_platform", v); })));
}

}  // namespace

dyn::Class* Device::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin(
        "Device", kModule, {tolvar::topology::Device::class_object(), ConfigurableBase::class_object()},
        [] { return std::make_shared<Device>(); });
    def_members(k);
    install_creation_step({k, "zavik.libs.conf.device", "Device", "Device"});
    return k;
  }();
  return c;
}

Value Device::create(dyn::Args args, dyn::Kwargs kwargs) {
  return dyn::call(class_object()->self(), std::move(args), std::move(kwargs));
}

bool Device::equals(const Value& other) {
  auto* d = other.as<Device>();
  if (!d) return false;
  if (d == this) return true;
  return dyn::getattr(self(), "name") == dyn::getattr(other, "name") && testbed() == d->testbed();
}

std::size_t Device::hash_value() {
  return dyn::hash(dyn::getattr(self(), "name"));
}

bool Device::less_than(const Value& other) {
  if (!other.as<Device>())
    throw dyn::TypeError("'<' not supported between instances of '" + cls()->name() + "' and '" +
                         dyn::type_name(other) + "'");
  return dyn::less(dyn::getattr(self(), "name"), dyn::getattr(other, "name"));
}

Value Device::platform() {
  Value stored = dyn::getattr(self(), "_platform");
  if (!stored.is_none()) return stored;
  return dyn::getattr(self(), "type", Value());
}

Value config_cmds_value() {
  auto s = dyn::Set::make();
  for (auto cmd : CONFIG_CMDS) s->add(Value(cmd));
  return Value(s);
}

Value error_patterns_value() {
  auto l = dyn::List::make();
  for (auto p : TRASKO_ERROR_PATTERNS) l->append(Value(p));
  return Value(l);
}

}  // namespace zavik::conf::base
