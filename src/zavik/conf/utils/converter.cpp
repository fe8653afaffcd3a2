/*
 * Rebuilds a framework testbed as an object-model testbed: devices with their interfaces first,
 * then links, and last the testbed's remaining own attributes. That order matters, because a
 * link's interfaces are looked up by name on the devices already converted. The functions here do
 * the work, and the class's dynamic members wrap them; steps that need another step call it
 * through `cls`. Since attribute values are shared, a write such as a new credentials parent also
 * shows on the framework side. The list of mappings under descent is kept per thread and is empty
 * again once the outermost descent ends.
 */
#include "zavik/conf/utils/converter.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/weakref.hpp"
#include "tolvar/topology/credentials.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/base/link.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/extractor/util.hpp"

namespace zavik::conf::utils {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.conf.utils.converter";

Value converter_class() {
  return Converter::class_object()->self();
}

// Tests the type, not the content: a plain dict of login data does not count and is carried over
// like other dicts.
bool is_credentials(const Value& v) {
  return dyn::isinstance(v, tolvar::topology::Credentials::class_object());
}

// The names of the object's own attributes, in the order first set.
std::vector<std::string> own_names(const Value& obj) {
  std::vector<std::string> out;
  // An object without an attribute table yields no names, so nothing is carried over from it. The
  // names are copied out, which lets callers set attributes while they loop.
  dyn::Dict* table = obj.obj() ? obj.obj()->own_attrs() : nullptr;
  if (!table) return out;
  for (auto [key, value] : table->items()) out.push_back(key.as_str());
  return out;
}

// Collects the values before the caller starts converting, so the loop does not depend on the
// mapping staying unchanged meanwhile.
std::vector<Value> values_of(const Value& mapping) {
  std::vector<Value> out;
  for (auto& [key, value] : dyn::mapping_items(mapping)) out.push_back(value);
  return out;
}

Value one_item_list(const Value& v) {
  return dyn::list({v});
}

// The carry-over of one framework attribute to the new object: a dict merges into a dict the new
// object already holds under that name; anything else, or a dict the new object does not hold
// yet, is assigned itself.
void carry_over(const Value& target, const std::string& name, const Value& value, bool ignore_update) {
  dyn::Dict* own = target.obj() ? target.obj()->own_attrs() : nullptr;
  // Only the object's own table counts, under the exact name. A value that a managed attribute `x`
  // keeps under `_x` is not found as `x`, so the incoming dict is then assigned instead of merged.
  if (value.as<dyn::Dict>() && own && own->contains(Value(name))) {
    extractor::merge_dict(dyn::getattr(target, name), value, ignore_update);
    return;
  }
  // Goes through setattr and not into the table, so a data accessor on the target's class can
  // still transform or refuse the value.
  dyn::setattr(target, name, value);
}

// The new device's manager serves the new device, sharing the framework manager's attribute
// values (its open connections among them); a connection opened under "default" is reachable
// under "cli" as well.
void adopt_connection_manager(const Value& new_device, const Value& tolvar_manager) {
  Value manager = dyn::getattr(new_device, "connectionmgr");
  dyn::Dict* table = manager.obj() ? manager.obj()->own_attrs() : nullptr;
  dyn::Dict* theirs = tolvar_manager.obj() ? tolvar_manager.obj()->own_attrs() : nullptr;
  if (!table || !theirs) throw dyn::TypeError("a connection manager holds its attributes in its own table");
  // Copied out before the table is cleared, so the entries survive even if both managers are the
  // same object.
  std::vector<std::pair<Value, Value>> shared;
  for (auto [key, value] : theirs->items()) shared.emplace_back(key, value);
  table->clear();
  for (auto& [key, value] : shared) table->set(key, value);
  // Must follow the copy, which may have brought in the framework manager's own `__device__`. The
  // reference is weak because the device holds the manager, and a strong one back would keep both
  // alive.
  table->set(Value("__device__"), Value(dyn::WeakRef::make(new_device)));
  // Read from the framework manager; without a truthy "default" connection no "cli" entry is
  // written. Where `connections` sits in the shared table, the new entry shows up on the framework
  // manager too.
  Value opened = dyn::mapping_get(dyn::getattr(tolvar_manager, "connections"), Value("default"));
  if (dyn::truthy(opened)) dyn::setitem(dyn::getattr(manager, "connections"), Value("cli"), opened);
}

// Lookups of implementations for the device take their tokens from its `os` unless an order is
// already set.
void default_abstraction_order(const Value& device) {
  Value custom = dyn::getattr(device, "custom");
  Value abstraction = dyn::getattr(custom, "abstraction", dyn::None);
  // An existing order wins, whatever it holds. An `abstraction` of {"package": "p"} has none, so
  // it continues below and ends as {"package": "p", "order": ["os"]}.
  if (dyn::truthy(abstraction) && dyn::contains(abstraction, Value("order"))) return;
  Value entry = dyn::mapping_setdefault(custom, Value("abstraction"), Value(dyn::Dict::make()));
  // The list holds the word "os" itself, the name of the attribute to look at, not the device's
  // current value.
  dyn::setitem(entry, Value("order"), one_item_list(Value("os")));
}

// --- The class-level operations; `cls` is the class they were called on. -------------------------

Value convert_tb(const Value& cls, const Value& tolvar_testbed) {
  Value testbed = base::Testbed::create({}, {{"name", dyn::getattr(tolvar_testbed, "name")}});
  for (const Value& device : values_of(dyn::getattr(tolvar_testbed, "devices")))
    dyn::call_method(cls, "convert_device", {device, testbed});
  for (const Value& link : dyn::iterate(dyn::getattr(tolvar_testbed, "links"))) {
    Value name = dyn::getattr(link, "name");
    // A name already among the new testbed's links is skipped, so a repeated name is not converted
    // twice. The link "netboot" is left out altogether.
    if (dyn::contains(dyn::getattr(testbed, "links"), name) || name == Value("netboot")) continue;
    Value new_link = dyn::call_method(cls, "convert_link", {link, testbed});
    for (const Value& interface : dyn::iterate(dyn::getattr(link, "interfaces"))) {
      Value device_name = dyn::getattr(dyn::getattr(interface, "device"), "name");
      // Device and interface must exist in the new testbed under their framework names, which is
      // why devices are converted before this loop.
      Value device = dyn::getitem(dyn::getattr(testbed, "devices"), device_name);
      Value counterpart = dyn::getitem(dyn::getattr(device, "interfaces"), dyn::getattr(interface, "name"));
      dyn::call_method(new_link, "connect_interface", {counterpart});
    }
  }
  // Comes after devices and links, so a dict whose name the new testbed already holds merges into
  // what the conversion has built so far.
  for (const std::string& name : own_names(tolvar_testbed)) {
    carry_over(testbed, name, dyn::getattr(tolvar_testbed, name), true);
    if (name == "servers")
      dyn::call_method(cls, "reparent_credentials", {dyn::getattr(testbed, "servers"), testbed});
  }
  return testbed;
}

Value convert_link(const Value& tolvar_link, const Value& testbed) {
  Value link = base::Link::create(base::Link::class_object(), {},
                                  {{"name", dyn::getattr(tolvar_link, "name")},
                                   {"aliases", one_item_list(dyn::getattr(tolvar_link, "alias"))},
                                   {"testbed", testbed}});
  // `interfaces` is left out because it would bring the framework's interface objects into the new
  // link; `convert_tb` connects their converted counterparts.
  for (const std::string& name : own_names(tolvar_link))
    if (name != "interfaces") carry_over(link, name, dyn::getattr(tolvar_link, name), false);
  return link;
}

// The framework device's `os`, when it can be read at all.
std::optional<Value> readable_os(const Value& tolvar_device) {
  // Reading `os` may raise. The argument is then omitted from the constructor call instead of
  // being passed as None.
  try {
    return dyn::getattr(tolvar_device, "os");
  } catch (const dyn::Exception&) {
    return std::nullopt;
  }
}

Value convert_device(const Value& cls, const Value& tolvar_device, const Value& testbed) {
  dyn::Kwargs kwargs{{"name", dyn::getattr(tolvar_device, "name")},
                     {"aliases", one_item_list(dyn::getattr(tolvar_device, "alias"))},
                     {"testbed", testbed}};
  if (auto os = readable_os(tolvar_device)) kwargs.add("os", *os);
  Value device = base::Device::create({}, std::move(kwargs));
  for (const std::string& name : own_names(tolvar_device)) {
    // Interfaces are converted one by one below, and the new testbed was already given at
    // construction; carrying these two over would tie the device to framework objects.
    if (name == "interfaces" || name == "__testbed__") continue;
    Value value = dyn::getattr(tolvar_device, name);
    if (name == "connectionmgr") {
      adopt_connection_manager(device, value);
    } else if (is_credentials(value)) {
      // Device-level credentials fall back on the testbed's, not on the device's own.
      dyn::setattr(device, name, value);
      // Written after the assignment, so whatever parent the assignment may give the credentials
      // is replaced.
      dyn::setattr(value, "parent", testbed);
    } else {
      carry_over(device, name, value, false);
      // Unlike the device-level credentials above, those found beneath `connections` get the
      // device as parent.
      if (name == "connections")
        dyn::call_method(cls, "reparent_credentials", {dyn::getattr(device, "connections"), device});
    }
  }
  for (const Value& interface : values_of(dyn::getattr(tolvar_device, "interfaces")))
    dyn::call_method(cls, "convert_interface", {interface, device});
  // Has to run after the carry-over, so that an order set on the framework device's `custom` is
  // seen and kept.
  default_abstraction_order(device);
  return device;
}

Value convert_interface(const Value& tolvar_interface, const Value& device) {
  Value interface =
      base::BaseInterface::create(base::BaseInterface::class_object(), {},
                                  {{"aliases", one_item_list(dyn::getattr(tolvar_interface, "alias"))},
                                   {"name", dyn::getattr(tolvar_interface, "name")},
                                   {"type", dyn::getattr(tolvar_interface, "type")},
                                   {"device", device}});
  for (const std::string& name : own_names(tolvar_interface)) {
    Value value = dyn::getattr(tolvar_interface, name);
    if (name == "ipv4" || name == "ipv6") dyn::setattr(interface, name, value);
    carry_over(interface, name, value, false);
  }
  // The loop may have carried over the framework interface's own `device`; this puts the new
  // device back.
  dyn::setattr(interface, "device", device);
  return interface;
}

// The mappings whose descent is under way on this thread: a mapping that holds itself, directly
// or further down, is not descended into again, which would never end.
thread_local std::vector<const dyn::Object*> descents_under_way;

// Ties an entry to a scope, so it is removed even when a nested call throws; a leftover entry
// would make later calls on this thread skip that mapping. Copying is disabled because a copy
// would remove a second entry.
class DescentGuard {
 public:
  explicit DescentGuard(const dyn::Object* o) { descents_under_way.push_back(o); }
  ~DescentGuard() { descents_under_way.pop_back(); }
  DescentGuard(const DescentGuard&) = delete;
  DescentGuard& operator=(const DescentGuard&) = delete;
};

void reparent_credentials(const Value& cls, const Value& obj, const Value& new_parent) {
  auto* mapping = obj.as<dyn::Dict>();
  // With d = {"a": d}, the outer call records d and the call for "a" returns here. A mapping
  // reached twice by separate branches is still handled both times.
  if (mapping && std::ranges::find(descents_under_way, mapping) != descents_under_way.end()) return;
  Value credentials = dyn::getattr(obj, "credentials", dyn::None);
  if (!credentials.is_none() && is_credentials(credentials)) dyn::setattr(credentials, "parent", new_parent);
  // Only dicts are descended into; for other objects, lists included, just their own `credentials`
  // attribute is handled.
  if (!mapping) return;
  DescentGuard guard(mapping);
  for (const Value& key : mapping->keys())
    dyn::call_method(cls, "reparent_credentials", {mapping->getitem(key), new_parent});
}

// A class-level operation of the converter: a function of the class bound, when read, to the
// class it is read on.
void def_class_op(dyn::Class& k, const char* name, std::vector<dyn::Param> params, dyn::Function::Body body) {
  // Puts the class at a[0], so the declared parameters start at a[1] in every body.
  params.insert(params.begin(), dyn::Param{"cls"});
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_qualname(std::string("Converter.") + name).set_module(kModule);
  k.set_member(name, Value(std::make_shared<dyn::ClassMethod>(Value(f))));
}

}  // namespace

dyn::Class* Converter::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Converter", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Converter>(); });
    // The `utils::` qualifier is needed: inside this member function the bare name would find the
    // static member, which calls back through the class and would never end.
    def_class_op(*k, "convert_tb", {{"tolvar_testbed"}},
                 [](dyn::Args& a) { return utils::convert_tb(a[0], a[1]); });
    def_class_op(*k, "convert_link", {{"tolvar_link"}, {"testbed"}},
                 [](dyn::Args& a) { return utils::convert_link(a[1], a[2]); });
    def_class_op(*k, "convert_device", {{"tolvar_device"}, {"testbed"}},
                 [](dyn::Args& a) { return utils::convert_device(a[0], a[1], a[2]); });
    def_class_op(*k, "convert_interface", {{"tolvar_interface"}, {"device"}},
                 [](dyn::Args& a) { return utils::convert_interface(a[1], a[2]); });
    def_class_op(*k, "reparent_credentials", {{"obj_with_credentials"}, {"new_parent"}}, [](dyn::Args& a) {
      utils::reparent_credentials(a[0], a[1], a[2]);
      return Value();
    });
    return k;
  }();
  return c;
}

// This and the wrappers below look the operation up on the class at call time instead of calling
// the function above directly.
Value Converter::convert_tb(const Value& tolvar_testbed) {
  return dyn::call_method(converter_class(), "convert_tb", {tolvar_testbed});
}

Value Converter::convert_link(const Value& tolvar_link, const Value& testbed) {
  return dyn::call_method(converter_class(), "convert_link", {tolvar_link, testbed});
}

Value Converter::convert_device(const Value& tolvar_device, const Value& testbed) {
  return dyn::call_method(converter_class(), "convert_device", {tolvar_device, testbed});
}

Value Converter::convert_interface(const Value& tolvar_interface, const Value& device) {
  return dyn::call_method(converter_class(), "convert_interface", {tolvar_interface, device});
}

void Converter::reparent_credentials(const Value& obj_with_credentials, const Value& new_parent) {
  dyn::call_method(converter_class(), "reparent_credentials", {obj_with_credentials, new_parent});
}

}  // namespace zavik::conf::utils
