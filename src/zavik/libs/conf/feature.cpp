/*
 * Supplies the pieces from which configuration features are made: checked settings, keyed
 * sub-attribute classes, per-device classes and the Feature base class. A Feature holds its
 * devices and a device_attr dictionary that follows them; building it builds each per-device item
 * and returns or applies the texts by device name. Items get the class of their device's operating
 * system on creation, when the testbed already knows the device. Otherwise they stay generic, and
 * late_build repeats the search each time they are built.
 */
#include "zavik/libs/conf/feature.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/weakref.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/factory.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/decorator.hpp"
#include "zavik/libs/conf/dispatch.hpp"
#include "zavik/libs/conf/library.hpp"
#include "zavik/libs/conf/values.hpp"

namespace zavik::libs::conf {

using dyn::Value;

// --- Settings -------------------------------------------------------------------------------------

Value setting(const char* name, const char* doc, Check check) {
  // None goes round the check, so a setting can be cleared by assigning None and the check
  // functions need not handle it.
  auto transform = dyn::Function::make(std::string("check_") + name, {{"value"}},
                                       [check](dyn::Args& a) { return a[0].is_none() ? a[0] : check(a[0]); });
  return Value(managedattribute::make(
      managedattribute::Options(name).set_default(Value()).set_doc(doc).add_transform(Value(transform))));
}

Value check_ipv4_address(const Value& value) {
  if (!value.is_str() || !is_ipv4_address(value.as_str()))
    throw dyn::ValueError("an IPv4 address such as '192.0.2.1' is expected, not " + dyn::repr(value));
  return value;
}

Value check_prefixes(const Value& value) {
  if (!value.as<dyn::List>() && !value.as<dyn::Tuple>())
    throw dyn::TypeError("a list of IP prefixes is expected, not " + dyn::repr(value));
  // The prefixes go into a new list, so later changes to the caller's list do not reach the
  // setting.
  auto kept = dyn::List::make();
  for (const Value& prefix : dyn::iterate(value)) kept->append(Value(ip_prefix(prefix, "a network")));
  return Value(kept);
}

Value check_one_line(const Value& value) {
  return Value(one_line(value, "the text"));
}

Value check_flag(const Value& value) {
  return Value(flag(value, "the setting"));
}

// Both bounds are allowed: with 1 and 65535, those two values pass while 0 and 65536 raise. The
// returned check keeps only the pointer `what`, so the text must outlive it, as a string literal
// does.
Check check_integer(const char* what, long long low, long long high) {
  return [what, low, high](const Value& value) {
    if (!value.is_int() || value.as_int() < low || value.as_int() > high)
      throw dyn::ValueError(std::string(what) + " must be an integer from " + std::to_string(low) + " to " +
                            std::to_string(high) + ", not " + dyn::repr(value));
    return value;
  };
}

// --- Sub-attribute classes ------------------------------------------------------------------------

namespace {

// "Bgp.DeviceAttributes.NeighborAttributes" gives "NeighborAttributes"; a name without a dot is
// returned whole.
std::string last_name(const std::string& qualname) {
  auto dot = qualname.rfind('.');
  return dot == std::string::npos ? qualname : qualname.substr(dot + 1);
}

Value static_method(const std::string& name, std::vector<dyn::Param> params, dyn::Function::Body body) {
  return Value(std::make_shared<dyn::StaticMethod>(
      Value(dyn::Function::make(name, std::move(params), std::move(body)))));
}

// Runs the initialiser of `cls` on `self`.
void init_as(dyn::Class* cls, const Value& self, dyn::Args args) {
  // The initialiser is looked up on `cls` and not on the type of `self`, so an __init__ that calls
  // its base through this does not end up calling itself again.
  args.insert(args.begin(), self);
  dyn::call(*cls->lookup("__init__"), std::move(args));
}

}  // namespace

dyn::Class* keyed_class(const std::string& qualname, const std::string& module, const char* key_name,
                        const char* key_doc, std::function<void(const Value& key)> check_key) {
  auto* k = dyn::Class::make(last_name(qualname), {base::KeyedSubAttributes::class_object()}, module);
  k->set_qualname(qualname);
  k->set_member(
      key_name,
      Value(managedattribute::make(managedattribute::Options(key_name).set_read_only().set_doc(key_doc))));
  // The public attribute is read-only, so __init__ writes the key under the underscored name: a
  // key called neighbor is stored as _neighbor. The base initialiser receives only the parent,
  // which is why the key is stored here.
  std::string storage = std::string("_") + key_name;
  k->def("__init__", {{"self"}, {"parent"}, {"key"}}, [storage](dyn::Args& a) {
    dyn::setattr(a[0], storage, a[2]);
    init_as(base::KeyedSubAttributes::class_object(), a[0], {a[1]});
    return Value();
  });
  // Static, so a key can be checked without an object. The result of check_key is not used: it can
  // refuse a key only by raising.
  k->set_member("_assert_key_allowed",
                static_method("_assert_key_allowed", {{"key"}}, [check_key](dyn::Args& a) {
                  check_key(a[0]);
                  return Value();
                }));
  return k;
}

void add_subattributes(const Value& self, const char* name, dyn::Class* cls) {
  dyn::setattr(self, name, Value(base::SubAttributesDict::make(cls->self(), self)));
}

namespace {

// The device that the key of a per-device object names in its parent's testbed, or None.
Value keyed_device(const dyn::Args& args, const dyn::Kwargs& kwargs) {
  // Positions 0 and 1 match __init__(self, parent, key) with self left out.
  Value parent = argument(args, kwargs, "parent", 0), key = argument(args, kwargs, "key", 1);
  // A parent without a testbed, a testbed that is None or a key it does not hold all mean that the
  // device is not known yet. The None returned then leaves the object with the generic class;
  // other exceptions pass through.
  try {
    return dyn::getitem(dyn::getattr(dyn::getattr(parent, "testbed"), "devices"), key);
  } catch (const dyn::AttributeError&) {
  } catch (const dyn::KeyError&) {
  } catch (const dyn::TypeError&) {
  }
  return dyn::None;
}

// The build of a per-device object made before its device was known (a feature whose testbed
// was not known yet): the build of its device's class, or NotImplementedError naming what is
// missing.
Value late_build(dyn::Class* generic, const std::string& feature, const std::string& leaf, const char* op,
                 dyn::Args& a) {
  Value self = a[0], name = dyn::getattr(self, "device_name"), device;
  try {
    device = dyn::getattr(self, "device");
  } catch (const dyn::AttributeError&) {
    throw dyn::NotImplementedError(feature + " configuration of device " + dyn::repr(name) +
                                   ": the testbed holds no such device");
  }
  dyn::Class* own = class_for_device(device, {leaf, "DeviceAttributes"});
  // The test against `generic` prevents endless recursion, since the generic class's own build
  // leads back here. The arguments are passed on unchanged, so the operating system's build runs
  // on an object that is still of the generic class and can rely only on what that class provides.
  if (own && own != generic && own->is_subclass_of(generic)) return dyn::call(*own->lookup(op), a);
  throw dyn::NotImplementedError(feature + " configuration is not available for the os " +
                                 dyn::repr(dyn::getattr(device, "os", dyn::None)) + " of device " +
                                 dyn::repr(name));
}

}  // namespace

dyn::Class* device_attributes_class(const std::string& feature, const std::string& leaf,
                                    std::function<void(const Value& self)> init) {
  auto* k = dyn::Class::make("DeviceAttributes", {base::DeviceSubAttributes::class_object()},
                             "zavik.libs.conf." + leaf);
  k->set_qualname(feature + ".DeviceAttributes");
  k->def("__init__", {{"self"}, {"parent"}, {"key"}}, [init](dyn::Args& a) {
    init(a[0]);
    init_as(base::DeviceSubAttributes::class_object(), a[0], {a[1], a[2]});
    return Value();
  });
  // These builds serve only objects left generic. A class made by os_device_attributes defines
  // both operations itself and so hides them.
  for (bool unconfig : {false, true})
    k->def(build_op(unconfig), {{"self"}, {"apply", Value(true)}, {"attributes", Value()}},
           [k, feature, leaf, op = build_op(unconfig)](dyn::Args& a) {
             return late_build(k, feature, leaf, op, a);
           });
  install_os_dispatch(k, by_device(keyed_device, {leaf, "DeviceAttributes"}));
  return k;
}

// The new class inherits the initialiser and creation step of `generic`, but creating it directly
// makes no further choice because it is not `generic` itself. Its builds go to the object's own
// `device`, as no target is given.
dyn::Class* os_device_attributes(dyn::Class* generic, const std::string& module, LineBuild lines) {
  auto* k = dyn::Class::make("DeviceAttributes", {generic}, module);
  def_builds(k, std::move(lines));
  return k;
}

// --- Feature --------------------------------------------------------------------------------------

namespace {

// The testbed assigned to the feature comes first, provided it is still alive, then that of the
// first listed device that has one, and last the global one.
Value feature_testbed(const Value& self) {
  if (auto* stored = dyn::getattr(self, "_testbed", Value()).as<dyn::WeakRef>())
    if (Value testbed = stored->get(); !testbed.is_none()) return testbed;
  for (const Value& device : dyn::iterate(dyn::getattr(self, "devices")))
    if (Value testbed = dyn::getattr(device, "testbed", Value()); !testbed.is_none()) return testbed;
  return zavik::conf::Zavik::testbed();
}

// The configuration of the listed devices (of `devices` only, unless None) by device name.
Value build_feature(dyn::Args& a, bool unconfig) {
  // `device` is read from an item only when applying, so a build with apply off does not need it
  // at this point.
  return build_entries(a[0], "device_attr", a[1], a[2], a[3], unconfig,
                       [](const Value& item) { return dyn::getattr(item, "device"); });
}

void def_feature_members(dyn::Class* k) {
  k->def("__init__", {{"self"}, {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}}, [](dyn::Args& a) {
    Value self = a[0];
    // The order matters: device_attr takes its keys from `devices`, so that list must exist first,
    // and the keyword settings are applied last, to an object whose containers are in place.
    dyn::setattr(self, "devices", Value(tolvar::datastructures::WeakList::make()));
    // Read from the type of the object, so each feature class brings its own per-device class.
    Value item_class = dyn::getattr(Value(dyn::type_of(self)->self()), "DeviceAttributes");
    dyn::setattr(self, "device_attr",
                 Value(base::SubAttributesDict::make(item_class, self, Value("devices"))));
    base::configurable_init(self, dyn::Kwargs::from_dict(a[1]));
    return Value();
  });
  k->set_member("testbed", Value(dyn::Property::make(feature_testbed, [](const Value& self, Value testbed) {
                  // The weak reference keeps the feature from holding the testbed alive. Assigning
                  // None clears the choice, and reading then falls back to the devices.
                  dyn::setattr(self, "_testbed",
                               testbed.is_none() ? testbed : Value(dyn::WeakRef::make(testbed)));
                })));
  k->def("_on_added_from_device", {{"self"}, {"device"}}, [](dyn::Args& a) {
    Value devices = dyn::getattr(a[0], "devices");
    // Adding the feature to the same device twice lists the device once, so a single removal is
    // enough to take it out.
    if (!dyn::contains(devices, a[1])) dyn::call_method(devices, "append", {a[1]});
    return Value();
  });
  k->def("_on_removed_from_device", {{"self"}, {"device"}}, [](dyn::Args& a) {
    Value devices = dyn::getattr(a[0], "devices");
    // Removing a device that is not listed does nothing.
    if (dyn::contains(devices, a[1])) dyn::call_method(devices, "remove", {a[1]});
    return Value();
  });
  // build_feature reads these by position: devices at 1, apply at 2 and attributes at 3, so the
  // order here must stay in step with it.
  std::vector<dyn::Param> params{
      {"self"}, {"devices", Value()}, {"apply", Value(true)}, {"attributes", Value()}};
  k->def("build_config", params, [](dyn::Args& a) { return build_feature(a, false); });
  k->def("build_unconfig", params, [](dyn::Args& a) { return build_feature(a, true); });
}

}  // namespace

dyn::Class* feature_class() {
  // Built on the first call and kept, so every caller gets the same class object and subclass
  // tests against it hold.
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Feature", {base::DeviceFeature::class_object()}, "zavik.libs.conf.feature");
    def_feature_members(k);
    return k;
  }();
  return c;
}

}  // namespace zavik::libs::conf
