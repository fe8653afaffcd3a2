#include "zavik/conf/main.hpp"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "tolvar/topology/credentials.hpp"
#include "tolvar/topology/testbed.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/conf/utils/converter.hpp"

namespace zavik::conf {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.conf.main";

// Guards the class-wide testbed between its store and its read-back, so that two threads calling
// `init` at once each get back a whole testbed (the last store wins, as documented).
std::mutex& testbed_lock() {
  static std::mutex m;
  return m;
}

Value store_testbed(const Value& cls, const Value& testbed) {
  std::lock_guard lock(testbed_lock());
  dyn::setattr(cls, "testbed", testbed);
  return dyn::getattr(cls, "testbed");
}

// Removes a required key from the entry's copy; KeyError(key) when it is missing.
Value take(dyn::Dict& entry, const char* key) {
  auto v = entry.pop(Value(key));
  if (!v) throw dyn::KeyError(Value(key));
  return *v;
}

Value take_or(dyn::Dict& entry, const char* key, Value fallback) {
  auto v = entry.pop(Value(key));
  return v ? *v : fallback;
}

// A shallow copy of a device entry, whose keys are then taken out of the copy only. An entry that
// is no dict is copied by its own `copy`, and fails as the language's `entry.copy()` would.
dyn::Ref<dyn::Dict> entry_copy(const Value& entry) {
  if (auto* d = entry.as<dyn::Dict>()) {
    auto out = dyn::Dict::make();
    for (auto [key, value] : d->items()) out->set(key, value);
    return out;
  }
  Value copied = dyn::call_method(entry, "copy");
  if (!copied.as<dyn::Dict>())
    throw dyn::TypeError("a device entry must be a dict, not '" + dyn::type_name(entry) + "'");
  return copied.ref<dyn::Dict>();
}

// The keywords of the device constructor: the built ones, then every key left in the entry.
dyn::Kwargs device_keywords(const Value& name, dyn::Dict& rest, const Value& os, const Value& credentials,
                            const Value& connections) {
  dyn::Class* device_class = base::Device::class_object();
  const std::string callee_name = device_class->module() + "." + device_class->qualname();
  dyn::Kwargs kwargs{{"name", name}, {"os", os}, {"credentials", credentials}, {"connections", connections}};
  for (auto [key, value] : rest.items()) {
    if (!key.is_str()) throw dyn::TypeError("keywords must be strings");
    kwargs.add(key.as_str(), value, callee_name);
  }
  return kwargs;
}

// The single connection "cli": address and protocol, and the port when one is given.
Value cli_connection(dyn::Dict& rest) {
  Value port = take_or(rest, "port", dyn::None);
  Value ip = take(rest, "ip");
  Value protocol = take(rest, "protocol");
  auto cli = dyn::Dict::of({{Value("ip"), ip}, {Value("protocol"), protocol}});
  if (dyn::truthy(port)) cli->set(Value("port"), Value(dyn::to_int(port)));
  return dyn::dict({{Value("cli"), Value(cli)}});
}

// The credentials "default" (user name and password) and "enable" (the enable password, else the
// password).
Value login_credentials(dyn::Dict& rest) {
  Value username = take(rest, "username");
  Value password = take(rest, "password");
  Value enable = take_or(rest, "enable_password", password);
  Value mapping = dyn::dict(
      {{Value("default"), dyn::dict({{Value("username"), username}, {Value("password"), password}})},
       {Value("enable"), dyn::dict({{Value("password"), enable}})}});
  return dyn::call(tolvar::topology::Credentials::class_object()->self(), {mapping});
}

// Implementation lookups for the device take their token from its `os`, whatever order was given.
void os_abstraction_order(const Value& device) {
  Value custom = dyn::getattr(device, "custom");
  Value abstraction = dyn::mapping_setdefault(custom, Value("abstraction"), dyn::dict({}));
  dyn::setitem(abstraction, Value("order"), dyn::list({Value("os")}));
}

// One device of a testbed dictionary. Required keys are looked for in the order os, ip, protocol,
// username, password, so the first of them missing is the one reported.
Value device_from_entry(const Value& name, const Value& entry) {
  auto rest = entry_copy(entry);
  Value os = take(*rest, "os");
  Value connections = cli_connection(*rest);
  Value credentials = login_credentials(*rest);
  Value device = base::Device::create({}, device_keywords(name, *rest, os, credentials, connections));
  os_abstraction_order(device);
  return device;
}

Value dict_to_tb(const Value& dic) {
  Value testbed = base::Testbed::create({}, {{"name", Value("")}});
  Value devices = dyn::mapping_get(dic, Value("devices"), dyn::dict({}));
  for (auto& [name, entry] : dyn::mapping_items(devices)) {
    Value device;
    try {
      device = device_from_entry(name, entry);
    } catch (const dyn::KeyError& e) {
      dyn::KeyError missing(Value("Missing required key " + e.text() + " for device " + dyn::str(name)));
      missing.context = e.clone();
      throw missing;
    }
    dyn::call_method(testbed, "add_device", {device});
  }
  return testbed;
}

// Raises `error` in place of the loader's failure, which it was raised while handling.
template <class E>
[[noreturn]] void raise_instead(E error, const dyn::Exception& loader_failure) {
  error.context = loader_failure.clone();
  throw error;
}

// Raises the failure that replaces the loader's for an argument it could not load.
[[noreturn]] void refuse(const Value& testbed, const dyn::Exception& loader_failure) {
  std::string tb = dyn::str(testbed);
  if (testbed.is_str() && tb.ends_with(".yaml")) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(tb, ec))
      raise_instead(dyn::FileNotFoundError("File " + tb + " doesn't exist"), loader_failure);
    if (::access(tb.c_str(), R_OK) != 0)
      raise_instead(dyn::OSError("File " + tb + " is not accessible"), loader_failure);
  }
  raise_instead(
      dyn::TypeError("Argument should be a path to a Tolvar testbed file, or a Tolvar Testbed object not " +
                     tb),
      loader_failure);
}

Value init(const Value& cls, const Value& testbed) {
  if (!dyn::truthy(testbed))
    throw dyn::TypeError("Argument should be a Tolvar Testbed object but received object of type " +
                         dyn::str(Value(dyn::type_of(testbed)->self())));
  if (testbed.is<dyn::Dict>())
    return store_testbed(cls, dyn::call_method(cls, "_dict_to_tb", {}, {{"dic", testbed}}));
  Value loaded = testbed;
  try {
    Value loader = Value(dyn::import_module("tolvar.topology.loader"));
    loaded = dyn::call(dyn::getattr(loader, "load"), {testbed});
  } catch (const dyn::Exception& e) {
    if (!dyn::isinstance(testbed, tolvar::topology::Testbed::class_object())) refuse(testbed, e);
  }
  return store_testbed(cls, utils::Converter::convert_tb(loaded));
}

// A class-level operation of the entry class.
void def_class_op(dyn::Class& k, const char* name, std::vector<dyn::Param> params, dyn::Function::Body body) {
  params.insert(params.begin(), dyn::Param{"cls"});
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_qualname(std::string("Zavik.") + name).set_module(kModule);
  k.set_member(name, Value(std::make_shared<dyn::ClassMethod>(Value(f))));
}

Value zavik_class() {
  return Zavik::class_object()->self();
}

}  // namespace

// --- Zavik.Context ---------------------------------------------------------------------------------

dyn::Class* Zavik::Context::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Context", kModule, {dyn::Object::class_object()});
    k->set_qualname("Zavik.Context");
    for (const char* member : {"cli", "yang", "xml"})
      k->set_member(member, Value(std::make_shared<Context>(member, member)));
    auto make = dyn::Function::make("__new__", {{"cls"}, {"value"}}, [](dyn::Args& a) { return of(a[1]); });
    make->set_qualname("Zavik.Context.__new__").set_module(kModule);
    k->set_member("__new__", Value(std::make_shared<dyn::StaticMethod>(Value(make))));
    // The member is made already: nothing is left to initialise.
    k->def("__init__", {{"self"}, {"value"}}, [](dyn::Args&) { return Value(); });
    k->set_member(
        "name",
        Value(dyn::Property::make([](const Value& s) { return Value(dyn::self_as<Context>(s)->name()); })));
    k->set_member(
        "value",
        Value(dyn::Property::make([](const Value& s) { return Value(dyn::self_as<Context>(s)->value()); })));
    return k;
  }();
  return c;
}

Value Zavik::Context::cli() {
  return *class_object()->lookup("cli");
}

Value Zavik::Context::yang() {
  return *class_object()->lookup("yang");
}

Value Zavik::Context::xml() {
  return *class_object()->lookup("xml");
}

Value Zavik::Context::of(const Value& value) {
  if (value.as<Context>()) return value;
  for (const Value& member : {cli(), yang(), xml()})
    if (value == Value(member.as<Context>()->value())) return member;
  throw dyn::ValueError(dyn::repr(value) + " is not a valid Zavik.Context");
}

void Zavik::Context::repr_into(std::string& out) {
  out += "<Context." + name_ + ": ";
  dyn::repr_into(out, Value(value_));
  out += ">";
}

// --- Zavik -----------------------------------------------------------------------------------------

dyn::Class* Zavik::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Zavik", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Zavik>(); });
    k->set_member("Context", Context::class_object()->self());
    k->set_member("testbed", dyn::None);
    k->set_member("context", Context::cli());
    def_class_op(*k, "init", {{"testbed"}}, [](dyn::Args& a) { return conf::init(a[0], a[1]); });
    def_class_op(*k, "_dict_to_tb", {{"dic"}}, [](dyn::Args& a) { return conf::dict_to_tb(a[1]); });
    return k;
  }();
  return c;
}

Value Zavik::init(const Value& testbed) {
  return dyn::call_method(zavik_class(), "init", {testbed});
}

Value Zavik::dict_to_tb(const Value& dic) {
  return dyn::call_method(zavik_class(), "_dict_to_tb", {dic});
}

Value Zavik::testbed() {
  std::lock_guard lock(testbed_lock());
  return dyn::getattr(zavik_class(), "testbed");
}

}  // namespace zavik::conf
