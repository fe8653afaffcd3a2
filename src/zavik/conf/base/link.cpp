/*
 * Builds the run-time link classes and keeps both sides of a connection in step: connecting adds
 * the interface to the link's weak list and points the interface's `link` back, and disconnecting
 * undoes both. Initialisation sends interfaces and features through those same operations, so
 * checks and overrides apply there too. A feature added to a link can also be written onto the
 * objects the link reaches, and its removal writes None in the same places. Devices are worked out
 * from the interfaces at each call, while a testbed found that way is recorded for later calls.
 */
#include "zavik/conf/base/link.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "tolvar/topology/exceptions.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/exceptions.hpp"
#include "zavik/conf/base/model_ops.hpp"

namespace zavik::conf::base {

using dyn::Value;
using Kind = dyn::Param::Kind;
using tolvar::datastructures::WeakList;

namespace {

constexpr const char* kModule = "zavik.conf.base.link";

// The returned reference is to the list held by the link's attribute, so it must not be kept
// across a reassignment of `interfaces`. On a link whose initialiser has not run, the attribute is
// still the class's None and this throws.
WeakList& interfaces_of(const Value& link) {
  auto* w = dyn::getattr(link, "interfaces").as<WeakList>();
  if (!w) throw dyn::TypeError("the interfaces of a link are held in a WeakList");
  return *w;
}

// A class of the interface module, loaded at the time of the call (that module loads this one).
dyn::Class* interface_class(std::string_view name) {
  return dyn::getattr(Value(dyn::import_module("zavik.conf.base.interface")), name).as<dyn::Class>();
}

// The initialiser: (self, name, features, interfaces, **kwargs).
Value initialise(dyn::Args& a) {
  Value self = a[0];
  dyn::setattr(self, "aliases", Value(dyn::List::make()));
  dyn::setattr(self, "features", Value(dyn::Set::make()));
  // `connect_interface` needs a WeakList here, so it must exist before the interfaces are
  // connected below.
  dyn::setattr(self, "interfaces", Value(WeakList::make()));
  // Registering ahead of the remaining steps lets `base_instances` find the link while they run.
  track_instance(self);
  dyn::self_as<Link>(self)->tolvar::topology::Link::init(a[1], dyn::Kwargs::from_dict(a[4]));
  // Interfaces come before features because a feature is written to the objects reachable at the
  // moment it is added. Added first, it would find no interfaces. The same interface given twice
  // raises at its second occurrence, with the earlier ones already connected.
  if (!a[3].is_none())
    for (const Value& interface : dyn::iterate(a[3]))
      dyn::call_method(self, "connect_interface", {interface});
  if (!a[2].is_none())
    for (const Value& feature : dyn::iterate(a[2])) dyn::call_method(self, "add_feature", {feature});
  return Value();
}

Value connect(const Value& self, const Value& interface) {
  WeakList& held = interfaces_of(self);
  // The check comes before either side is changed, so a refused duplicate leaves both the link and
  // the interface as they were.
  if (held.contains(interface))
    throw tolvar::topology::DuplicateInterfaceConnectionError(dyn::getattr(interface, "name"),
                                                              dyn::getattr(self, "name"));
  held.append(interface);
  dyn::setattr(interface, "link", self);
  return Value();
}

Value disconnect(const Value& self, const Value& interface) {
  WeakList& held = interfaces_of(self);
  // As in `connect`, an interface that is not held is refused before anything changes.
  if (!held.contains(interface))
    throw tolvar::topology::LinkError(dyn::getattr(interface, "name"), dyn::getattr(self, "name"));
  held.remove(interface);
  dyn::setattr(interface, "link", Value());
  return Value();
}

// The objects that one link attribute reaches: the elements of a sequence, the values of a dict,
// nothing for an operation of the link, else the value itself.
std::vector<Value> targets_of(const Value& attr) {
  // A value that is not an object gives a null pointer here. Each cast of null yields null, so
  // such a value falls through to the last return as a single target.
  dyn::Object* o = attr.obj();
  if (dynamic_cast<dyn::List*>(o) || dynamic_cast<dyn::Tuple*>(o) || dynamic_cast<WeakList*>(o))
    return dyn::iterate(attr);
  if (auto* d = dynamic_cast<dyn::Dict*>(o)) {
    std::vector<Value> out;
    for (auto [key, value] : d->items()) out.push_back(value);
    return out;
  }
  // `testbed` is a method on links, so a registration under "testbed" reaches nothing, whereas
  // `devices` is a property and yields its tuple of devices.
  if (dynamic_cast<dyn::BoundMethod*>(o)) return {};
  return {attr};
}

// The (link attribute, target attribute) pairs of a feature's `register_name`; none when the
// feature has none.
std::vector<std::pair<Value, Value>> register_names(const Value& feature) {
  Value names;
  // Any failure to read the attribute counts as having no registrations. The conversion to pairs
  // is outside the try, so an error there reaches the caller.
  try {
    names = dyn::getattr(feature, "register_name");
  } catch (const dyn::Exception&) {
    return {};
  }
  return dyn::mapping_items(names);
}

// Sets, on every object the link reaches through each of the feature's registered link attributes,
// the named attribute to `value`. A failure ends only its own entry, silently.
void register_feature(const Value& link, const Value& feature, const Value& value) {
  // With a `register_name` of {"devices": "x"}, attribute `x` is set on each device of the link.
  // If the second of three targets refuses the assignment, the first keeps its new value and the
  // third is not tried, but the next entry still runs.
  for (const auto& [key, name] : register_names(feature)) {
    try {
      if (!key.is_str() || !name.is_str()) throw dyn::TypeError("attribute name must be string");
      for (const Value& target : targets_of(dyn::getattr(link, key.as_str())))
        dyn::setattr(target, name.as_str(), value);
    } catch (const dyn::Exception&) {
      // A registration that does not apply to this link sets nothing; the others still apply.
    }
  }
}

void def_members(dyn::Class* k) {
  // These class-level None values make the attributes readable before the initialiser has filled
  // them in.
  for (const char* name : {"_name", "aliases", "features", "interfaces"}) k->set_member(name, Value());
  k->set_member("obj_state", Value("active"));
  k->def("__init__",
         {{"self"},
          {"name"},
          {"features", Value()},
          {"interfaces", Value()},
          {"kwargs", std::nullopt, Kind::VarKeyword}},
         initialise);
  // The value is stored under `_name` because an accessor that used `name` itself would call
  // itself forever.
  k->set_member("name",
                Value(dyn::Property::make([](const Value& s) { return dyn::getattr(s, "_name"); },
                                          [](const Value& s, Value v) { dyn::setattr(s, "_name", v); })));
  k->set_member("devices",
                Value(dyn::Property::make([](const Value& s) { return dyn::self_as<Link>(s)->devices(); })));
  k->def("testbed", {{"self"}}, [](dyn::Args& a) { return dyn::self_as<Link>(a[0])->testbed(); });
  def_traced(k, "connect_interface", "interface", connect);
  def_traced(k, "disconnect_interface", "interface", disconnect);
  // The class is looked up inside a function because the interface module loads this one, and
  // fetching it while the classes are being built would make the two depend on each other in a
  // circle.
  def_query(k, {"find_interfaces", [] { return interface_class("BaseInterface"); },
                [](const Value& self) { return dyn::getattr(self, "interfaces"); }, false, true});
  // Removing a feature writes None to the registered attributes rather than deleting them, so they
  // stay readable on the targets.
  def_feature_ops(
      k, {[] { return LinkFeature::class_object(); }, "_on_added_from_link", "_on_removed_from_link"},
      [](const Value& link, const Value& feature) { register_feature(link, feature, feature); },
      [](const Value& link, const Value& feature) { register_feature(link, feature, Value()); });
  def_query(k, {"find_features", [] { return LinkFeature::class_object(); },
                [](const Value& self) { return dyn::getattr(self, "features"); }, false, false});
}

// The loopback initialiser: (self, name, interfaces, **kwargs).
Value initialise_loopback(dyn::Args& a) {
  Value self = a[0];
  // Link's initialiser is called directly to avoid recursing into this one. The interfaces are
  // held back from it so that their number can be checked first.
  dyn::call(*Link::class_object()->lookup("__init__"), {self, a[1]}, dyn::Kwargs::from_dict(a[3]));
  dyn::setattr(self, "interfaces", Value(WeakList::make()));
  if (!dyn::truthy(a[2])) return Value();
  auto given = dyn::iterate(a[2]);
  // Two or more interfaces are refused before any is connected, while None or an empty sequence
  // has already returned with an unconnected link.
  if (given.size() >= 2) throw dyn::Exception();
  dyn::call_method(self, "connect_interface", {given.front()});
  return Value();
}

Value connect_loopback(const Value& self, const Value& interface) {
  dyn::Class* loopback = interface_class("LoopbackInterface");
  // Occupancy is tested before type, so a physical interface offered to an occupied loopback link
  // raises SingleLoopbackConnectionError, and LoopbackConnectionTypeError only when the link is
  // empty.
  if (interfaces_of(self).size() != 0) throw SingleLoopbackConnectionError();
  if (!dyn::isinstance(interface, loopback)) throw LoopbackConnectionTypeError();
  // Link's own version does the appending and sets the interface's `link`, so both sides are
  // updated in one place.
  return dyn::call(*Link::class_object()->lookup("connect_interface"), {self, interface});
}

}  // namespace

dyn::Class* Link::class_object() {
  static dyn::Class* c = [] {
    auto* k =
        dyn::Class::builtin("Link", kModule, {Base::class_object(), tolvar::topology::Link::class_object()},
                            [] { return std::make_shared<Link>(); });
    def_members(k);
    return k;
  }();
  return c;
}

dyn::Class* LoopbackLink::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("LoopbackLink", kModule, {Link::class_object()},
                                  [] { return std::make_shared<LoopbackLink>(); });
    k->def("__init__",
           {{"self"}, {"name"}, {"interfaces", Value()}, {"kwargs", std::nullopt, Kind::VarKeyword}},
           initialise_loopback);
    def_traced(k, "connect_interface", "interface", connect_loopback);
    return k;
  }();
  return c;
}

dyn::Class* VirtualLink::class_object() {
  static dyn::Class* c = dyn::Class::builtin("VirtualLink", kModule, {Link::class_object()},
                                             [] { return std::make_shared<VirtualLink>(); });
  return c;
}
dyn::Class* EmulatedLink::class_object() {
  static dyn::Class* c = dyn::Class::builtin("EmulatedLink", kModule, {Link::class_object()},
                                             [] { return std::make_shared<EmulatedLink>(); });
  return c;
}

Value Link::create(dyn::Class* cls, dyn::Args args, dyn::Kwargs kwargs) {
  return dyn::call(cls->self(), std::move(args), std::move(kwargs));
}

// The hash follows the name, so a link must not be renamed while it is in a set or serves as a
// dict key.
std::size_t Link::hash_value() {
  return dyn::hash(dyn::getattr(self(), "name"));
}

bool Link::less_than(const Value& other) {
  if (!other.as<Link>())
    throw dyn::TypeError("'<' not supported between instances of '" + cls()->name() + "' and '" +
                         dyn::type_name(other) + "'");
  return dyn::less(dyn::getattr(self(), "name"), dyn::getattr(other, "name"));
}

Value Link::devices() {
  auto out = dyn::Set::make();
  // The set removes repeats: two interfaces on R1 and one on R2 give two devices. An interface
  // whose device is None contributes that None.
  for (const Value& interface : interfaces_of(self()).values()) out->add(dyn::getattr(interface, "device"));
  return Value(dyn::Tuple::make(out->values()));
}

Value Link::testbed() {
  // A recorded testbed wins over whatever the interfaces would now give, so connecting others
  // later does not change the answer.
  if (has_recorded_testbed()) return recorded_testbed();
  for (const Value& interface : interfaces_of(self()).values()) {
    Value device = dyn::getattr(interface, "device");
    // An interface without a device is passed over here, since None has no `testbed`.
    if (!dyn::hasattr(device, "testbed")) continue;
    Value tb = dyn::getattr(device, "testbed");
    // None is not recorded, so a later call searches again once a device has gained its testbed.
    if (!tb.is_none()) record_testbed(tb);
    return tb;
  }
  return Value();
}

}  // namespace zavik::conf::base
