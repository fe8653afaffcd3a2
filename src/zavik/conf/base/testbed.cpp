/*
 * Builds the runtime class of the object-model testbed and works out what a testbed holds by
 * walking its devices and links. The class object is made once, and its properties and queries
 * hand over to the C++ methods, which read `devices` and `links` afresh on each call, so a later
 * change shows in the next result. The feature walk builds on the interface walk. Restricting the
 * testbed to chosen objects returns nothing: its outcome is left as `obj_state` on the objects
 * themselves.
 */
#include "zavik/conf/base/testbed.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/factory.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/base/link.hpp"
#include "zavik/conf/base/model_ops.hpp"
#include "zavik/conf/base/utils.hpp"

namespace zavik::conf::base {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

constexpr const char* kModule = "zavik.conf.base.testbed";

// A dict is read entry by entry; any other mapping is asked for its `values` by name, so an object
// with such a method will do. The keys are dropped either way.
std::vector<Value> values_of(const Value& mapping) {
  if (auto* d = mapping.as<dyn::Dict>()) {
    std::vector<Value> out;
    for (auto [key, value] : d->items()) out.push_back(value);
    return out;
  }
  return dyn::iterate(dyn::call_method(mapping, "values"));
}

// The initialiser: (self, name, links, devices, **kwargs). `links` is accepted and not used: links
// join a testbed through the framework's own operations.
Value initialise(dyn::Args& a) {
  // The framework's initialiser runs first, with the name and the leftover keywords. The caches
  // are set before the devices are added, so each `add_device` call meets a testbed that already
  // has them. None or an empty collection of devices adds nothing.
  Value self = a[0];
  dyn::Kwargs further = dyn::Kwargs::from_dict(a[4]);
  dyn::self_as<Testbed>(self)->tolvar::topology::Testbed::init(a[1], further);
  configurable_init(self, {});
  dyn::setattr(self, "ipv4_cache", dyn::call(IPv4InterfaceCache::class_object()->self()));
  dyn::setattr(self, "ipv6_cache", dyn::call(IPv6InterfaceCache::class_object()->self()));
  dyn::setattr(self, "mac_cache", dyn::call(MACCache::class_object()->self()));
  if (dyn::truthy(a[3]))
    for (const Value& device : dyn::iterate(a[3])) dyn::call_method(self, "add_device", {device});
  return Value();
}

// The class check comes first because the search is delegated to the class itself, through its
// `_Base_instances`, with this testbed passed as a keyword. A non-class argument fails the same
// check and gives the same ValueError.
Value object_instances(dyn::Args& a) {
  auto* cls = a[1].as<dyn::Class>();
  if (!cls || !cls->is_subclass_of(Base::class_object()))
    throw dyn::ValueError(dyn::repr(a[1]) + " is not a subclass of " + Base::class_object()->qualname());
  return dyn::call_method(a[1], "_Base_instances", {}, {{"testbed", a[0]}, {"subclasses", a[2]}});
}

void def_queries(dyn::Class* k) {
  def_query(k, {"find_devices", [] { return Device::class_object(); },
                [](const Value& self) { return dyn::getattr(self, "devices"); }, true, true});
  def_query(k, {"find_links", [] { return Link::class_object(); },
                [](const Value& self) { return dyn::getattr(self, "links"); }, false, true});
  def_query(k, {"find_interfaces", [] { return BaseInterface::class_object(); },
                [](const Value& self) { return dyn::self_as<Testbed>(self)->interfaces(); }, true, true});
  def_query(k, {"find_features", [] { return FeatureBase::class_object(); },
                [](const Value& self) { return dyn::self_as<Testbed>(self)->features(); }, false, false});
}

void def_members(dyn::Class* k) {
  k->def("__init__",
         {{"self"},
          {"name", Value()},
          {"links", Value()},
          {"devices", Value()},
          {"kwargs", std::nullopt, Kind::VarKeyword}},
         initialise);
  k->def("object_instances", {{"self"}, {"cls", Base::class_object()->self()}, {"subclasses", Value(true)}},
         object_instances);
  // A testbed answers `testbed` with itself, so code that reads `obj.testbed` needs no special
  // case when it is handed the testbed.
  k->set_member("testbed", Value(dyn::Property::make([](const Value& s) { return s; })));
  k->set_member(
      "interfaces",
      Value(dyn::Property::make([](const Value& s) { return dyn::self_as<Testbed>(s)->interfaces(); })));
  k->set_member(
      "features",
      Value(dyn::Property::make([](const Value& s) { return dyn::self_as<Testbed>(s)->features(); })));
  k->def("set_active_interfaces", {{"self"}, {"interfaces"}}, [](dyn::Args& a) {
    dyn::self_as<Testbed>(a[0])->set_active_interfaces(a[1]);
    return Value();
  });
  def_queries(k);
}

void mark(const Value& obj, const char* state) {
  dyn::setattr(obj, "obj_state", Value(state));
}

}  // namespace

dyn::Class* Testbed::class_object() {
  // The lambda runs on the first call only, so the members and the creation step are in place
  // before the pointer is returned.
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin(
        "Testbed", kModule, {ConfigurableBase::class_object(), tolvar::topology::Testbed::class_object()},
        [] { return std::make_shared<Testbed>(); });
    def_members(k);
    install_creation_step({k, "zavik.libs.conf.testbed", "Testbed", "Testbed"});
    return k;
  }();
  return c;
}

Value Testbed::create(dyn::Args args, dyn::Kwargs kwargs) {
  return dyn::call(class_object()->self(), std::move(args), std::move(kwargs));
}

Value Testbed::interfaces() {
  // With D1 holding a and b, and D2 holding c, the result is (a, b, c). Nothing is filtered for
  // repeats here.
  std::vector<Value> out;
  for (const Value& device : values_of(dyn::getattr(self(), "devices")))
    for (const Value& interface : values_of(dyn::getattr(device, "interfaces"))) out.push_back(interface);
  return Value(dyn::Tuple::make(std::move(out)));
}

Value Testbed::features() {
  // The set removes repeats: one feature carried by a device and two of its interfaces is added
  // three times and kept once.
  auto out = dyn::Set::make();
  auto add_all = [&](const Value& obj) {
    for (const Value& f : dyn::iterate(dyn::getattr(obj, "features"))) out->add(f);
  };
  for (const Value& device : values_of(dyn::getattr(self(), "devices"))) add_all(device);
  for (const Value& link : dyn::iterate(dyn::getattr(self(), "links"))) add_all(link);
  Value all_interfaces = interfaces();  // the loop below reads into it: keep it alive
  for (const Value& interface : all_interfaces.as<dyn::Tuple>()->items()) add_all(interface);
  return Value(out);
}

void Testbed::set_active_interfaces(const Value& chosen) {
  auto active = dyn::Set::make();
  for (const Value& v : values_of(chosen)) active->add(v);
  // Widens the choice: an interface brings its device, and a link brings its interfaces and their
  // devices. A chosen device brings nothing, so its interfaces stay inactive unless something else
  // selects them.
  for (const Value& member : active->values()) {
    if (dyn::isinstance(member, BaseInterface::class_object())) {
      active->add(dyn::getattr(member, "device"));
    } else if (dyn::isinstance(member, Link::class_object())) {
      for (const Value& interface : dyn::iterate(dyn::getattr(member, "interfaces"))) {
        active->add(interface);
        active->add(dyn::getattr(interface, "device"));
      }
    }
  }
  // Marking starts only after the set has been widened, because the passes below treat whatever is
  // absent from it as inactive.
  for (const Value& member : active->values()) mark(member, "active");
  for (const Value& device : values_of(dyn::getattr(self(), "devices"))) {
    if (!active->contains(device)) mark(device, "inactive");
    for (const Value& interface : values_of(dyn::getattr(device, "interfaces")))
      if (!active->contains(interface)) mark(interface, "inactive");
  }
  for (const Value& link : dyn::iterate(dyn::getattr(self(), "links"))) {
    if (active->contains(link)) continue;
    // A link that was not chosen still counts as active when two different interfaces of it are.
    // With i1 and i2 on one link, choosing i1 alone gives a size of 1 and "inactive"; choosing
    // both gives 2 and "active". Using a set means an interface listed twice on the link counts
    // once.
    auto reached = dyn::Set::make();
    for (const Value& interface : dyn::iterate(dyn::getattr(link, "interfaces")))
      if (active->contains(interface)) reached->add(interface);
    mark(link, reached->size() >= 2 ? "active" : "inactive");
  }
}

}  // namespace zavik::conf::base
