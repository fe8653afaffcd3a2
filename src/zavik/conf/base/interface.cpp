/*
 * Builds the run-time interface classes by attaching free functions to class objects, and supplies
 * comparison, hashing and text form as virtual methods. Initialisation prepares the interface's
 * own containers and name, brings in the device, runs the framework's and the configurable
 * initialisers, and then connects links and adds features through their operations. A connection
 * is made by the link, which points the interface's `link` back at itself. Loopback interfaces run
 * that same initialiser first, then build their own link from the resulting device, name and
 * testbed.
 */
#include "zavik/conf/base/interface.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/factory.hpp"
#include "zavik/conf/base/link.hpp"
#include "zavik/conf/base/model_ops.hpp"

namespace zavik::conf::base {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

constexpr const char* kModule = "zavik.conf.base.interface";

// The initialiser: (self, name, type, device, links, features, alias, attach, *args, **kwargs).
Value initialise(dyn::Args& a) {
  Value self = a[0];
  const Value &name = a[1], &type = a[2], &device = a[3], &links = a[4], &features = a[5], &alias = a[6];
  // The class-level values of `aliases` and `features` are None, so each interface gets its own
  // containers before the steps below hand it to other objects.
  dyn::setattr(self, "aliases", Value(dyn::List::make()));
  // None and an empty alias both fall back to the name. The framework initialiser below still
  // receives the alias as it was given, not this fallback.
  if (!dyn::truthy(alias)) dyn::setattr(self, "alias", name);
  dyn::setattr(self, "features", Value(dyn::Set::make()));
  // Hashing, equality and ordering all read `name`, so it must be set before the device is handed
  // the interface.
  dyn::setattr(self, "name", name);
  // With `attach` true, the default, the device is asked to take the interface. With it false, the
  // interface knows its device but the device is not told. Without a device neither branch runs,
  // whatever `attach` says.
  if (dyn::truthy(a[7]) && !device.is_none())
    dyn::call_method(device, "add_interface", {self});
  else if (!device.is_none())
    dyn::setattr(self, "device", device);
  dyn::Kwargs further = dyn::Kwargs::from_dict(a[9]);
  dyn::self_as<BaseInterface>(self)->tolvar::topology::Interface::init(name, type, alias, further);
  configurable_init(self, further);
  // The link does the connecting, because it both holds the interface and assigns the interface's
  // `link`. Setting `link` here instead would leave the link unaware of the interface.
  if (!links.is_none())
    for (const Value& link : dyn::iterate(links)) dyn::call_method(link, "connect_interface", {self});
  if (!features.is_none())
    for (const Value& feature : dyn::iterate(features)) dyn::call_method(self, "add_feature", {feature});
  return Value();
}

// The order here fixes the indexes read in `initialise`: `attach` is a[7] and the keyword
// collection a[9]. A parameter inserted in the middle shifts each later index. Only `name` lacks a
// default among the ordinary parameters after `self`.
std::vector<dyn::Param> init_params() {
  return {{"self"},
          {"name"},
          {"type", Value()},
          {"device", Value()},
          {"links", Value()},
          {"features", Value()},
          {"alias", Value()},
          {"attach", Value(true)},
          {"args", std::nullopt, Kind::VarPositional},
          {"kwargs", std::nullopt, Kind::VarKeyword}};
}

// Each read warns and builds a new list of at most one link, so appending to the result connects
// nothing.
Value links_of(const Value& self) {
  dyn::warnings::warn(
      "Starting v2.2.0, 'links' is deprecated from the interface Zavik object. Use 'link' instead.",
      dyn::DeprecationWarning::class_object());
  auto out = tolvar::datastructures::WeakList::make();
  Value link = dyn::getattr(self, "link");
  if (!link.is_none()) out->append(link);
  return Value(out);
}

void def_hooks(dyn::Class* k) {
  def_traced(k, "_on_added_from_device", "device", [](const Value& self, const Value& device) {
    dyn::self_as<BaseInterface>(self)->set_device(device);
    return Value();
  });
  // Removal clears the device whatever arguments come with it, so the signature accepts any.
  def_traced_op(
      k, "_on_removed_from_device",
      {{"self"}, {"args", std::nullopt, Kind::VarPositional}, {"kwargs", std::nullopt, Kind::VarKeyword}},
      [](dyn::Args& a) {
        dyn::self_as<BaseInterface>(a[0])->set_device(Value());
        return Value();
      });
  // Nothing is left to do on these two notifications: connecting and disconnecting in the link
  // class already assign the interface's `link`.
  for (const char* name : {"_on_added_from_link", "_on_removed_from_link"})
    def_traced(k, name, "link", [](const Value&, const Value&) { return Value(); });
}

void def_members(dyn::Class* k) {
  for (const char* name : {"aliases", "features", "vrf"}) k->set_member(name, Value());
  k->set_member("obj_state", Value("active"));
  k->def("__init__", init_params(), initialise);
  dyn::def_derived_comparisons(k);
  // Assigning None or an empty value leaves the current `link` in place.
  k->set_member("links", Value(dyn::Property::make(links_of, [](const Value& self, Value v) {
                  if (dyn::truthy(v)) dyn::setattr(self, "link", v);
                })));
  k->set_member(
      "testbed",
      Value(dyn::Property::make([](const Value& s) { return dyn::self_as<BaseInterface>(s)->testbed(); })));
  def_hooks(k);
  def_feature_ops(k, {[] { return InterfaceFeature::class_object(); }, "_on_added_from_interface",
                      "_on_removed_from_interface"});
  def_query(k, {"find_features", [] { return InterfaceFeature::class_object(); },
                [](const Value& self) { return dyn::getattr(self, "features"); }, false, false});
  for (const char* name : {"build_config", "build_unconfig"})
    k->def(name, {{"self"}, {"kwargs", std::nullopt, Kind::VarKeyword}},
           [](dyn::Args&) { return Value(""); });
}

// The loopback initialiser: the interface's own, then the loopback link.
Value initialise_loopback(dyn::Args& args, dyn::Kwargs& kwargs) {
  // A raw function receives its arguments unparsed, so the presence of `self` has to be checked by
  // hand.
  if (args.empty()) throw dyn::TypeError("LoopbackInterface.__init__() missing 'self'");
  Value self = args.front();
  // The initialiser is looked up on BaseInterface, since looking it up on the object's own class
  // would find this function again and recurse without end.
  dyn::call(*BaseInterface::class_object()->lookup("__init__"), args, kwargs);
  // The link's name is built from the device's, so the interface must have its device by now.
  // Device "R1" and interface "Loopback0" give "R1:Loopback0".
  Value device_name = dyn::getattr(dyn::getattr(self, "device"), "name");
  dyn::Kwargs link_args{{"testbed", dyn::getattr(self, "testbed")},
                        {"name", Value(dyn::str(device_name) + ":" + dyn::str(dyn::getattr(self, "name")))},
                        {"interfaces", dyn::list({self})}};
  // The link's initialiser connects this interface, which also sets `link`. The link holds its
  // interfaces weakly, so keeping it in `_link` closes no ownership cycle through `interfaces`.
  dyn::setattr(self, "_link", dyn::call(LoopbackLink::class_object()->self(), {}, std::move(link_args)));
  return Value();
}

}  // namespace

dyn::Class* BaseInterface::class_object() {
  static dyn::Class* c = [] {
    auto* k =
        dyn::Class::builtin("BaseInterface", kModule,
                            {tolvar::topology::Interface::class_object(), ConfigurableBase::class_object()},
                            [] { return std::make_shared<BaseInterface>(); });
    def_members(k);
    // `k` is passed because `class_object()` cannot be called again while its static is still
    // being initialised.
    install_creation_step({k, "zavik.libs.conf.interface", "Interface", "Interface"});
    return k;
  }();
  return c;
}

dyn::Class* PhysicalInterface::class_object() {
  static dyn::Class* c = dyn::Class::builtin("PhysicalInterface", kModule, {BaseInterface::class_object()},
                                             [] { return std::make_shared<PhysicalInterface>(); });
  return c;
}
dyn::Class* VirtualInterface::class_object() {
  static dyn::Class* c = dyn::Class::builtin("VirtualInterface", kModule, {BaseInterface::class_object()},
                                             [] { return std::make_shared<VirtualInterface>(); });
  return c;
}
dyn::Class* PseudoInterface::class_object() {
  static dyn::Class* c = dyn::Class::builtin("PseudoInterface", kModule, {VirtualInterface::class_object()},
                                             [] { return std::make_shared<PseudoInterface>(); });
  return c;
}

dyn::Class* LoopbackInterface::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("LoopbackInterface", kModule, {VirtualInterface::class_object()},
                                  [] { return std::make_shared<LoopbackInterface>(); });
    // The raw form passes positional and keyword arguments through to the BaseInterface
    // initialiser, so its parameter list need not be repeated here.
    auto init = dyn::Function::raw("__init__", initialise_loopback);
    init->set_qualname("LoopbackInterface.__init__").set_module(kModule);
    k->set_member("__init__", Value(init));
    return k;
  }();
  return c;
}

Value BaseInterface::create(dyn::Class* cls, dyn::Args args, dyn::Kwargs kwargs) {
  return dyn::call(cls->self(), std::move(args), std::move(kwargs));
}

// Another kind of object is unequal rather than an error. "eth0" on R1 and "eth0" on R2 differ by
// device.
bool BaseInterface::equals(const Value& other) {
  if (!other.as<BaseInterface>()) return false;
  if (other.obj() == this) return true;
  return dyn::getattr(self(), "name") == dyn::getattr(other, "name") &&
         device() == other.as<BaseInterface>()->device();
}

// Equal interfaces have equal names, so hashing the name alone agrees with `equals`. Same-named
// interfaces of two devices merely collide. Renaming an interface while it is in a set or a dict
// key breaks its lookup.
std::size_t BaseInterface::hash_value() {
  return dyn::hash(dyn::getattr(self(), "name"));
}

bool BaseInterface::less_than(const Value& other) {
  auto* o = other.as<BaseInterface>();
  if (!o)
    throw dyn::TypeError("'<' not supported between instances of '" + cls()->name() + "' and '" +
                         dyn::type_name(other) + "'");
  Value mine = device(), theirs = o->device();
  // Names decide only within one device: if R1 sorts before R2, "eth9" on R1 comes before "eth0"
  // on R2.
  if (mine == theirs) return dyn::less(dyn::getattr(self(), "name"), dyn::getattr(other, "name"));
  return dyn::less(mine, theirs);
}

void BaseInterface::repr_into(std::string& out) {
  std::string name, device_name;
  // Both texts are read before anything is appended, so a failure falls back to the framework's
  // form without leaving half a result in `out`.
  try {
    name = dyn::repr(dyn::getattr(self(), "name"));
    device_name = dyn::repr(dyn::getattr(device(), "name"));
  } catch (const dyn::Exception&) {
    Object::repr_into(out);
    return;
  }
  out +=
      "<" + cls()->name() + " object " + name + " on " + device_name + " at " + dyn::address_text(this) + ">";
}

Value BaseInterface::testbed() {
  Value d = device();
  return d.is_none() ? Value() : dyn::getattr(d, "testbed");
}

}  // namespace zavik::conf::base
