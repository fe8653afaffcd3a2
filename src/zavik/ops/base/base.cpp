/*
 * Builds the class that feature classes derive from and moves its objects in and out of snapshots.
 * Construction sets the machinery attributes; snapshot_state later leaves those out and shortens
 * the device to its name. pickle sends an object through the binary codec, which uses
 * snapshot_state for classes registered here, and unpickle comes back through fill_snapshot, which
 * runs the constructor's code again before it sets the learned values. Both directions share the
 * test is_machinery_attribute, so a name that is left out when storing is refused when restoring.
 */
#include "zavik/ops/base/base.hpp"

#include <array>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/utils.hpp"
#include "zavik/ops/base/maker.hpp"

namespace zavik::ops::base {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

// An attribute that construction adds for the engine's own use belongs in this list, or it would
// be stored in snapshots and shown by to_dict. device is absent, since it is kept as a name.
constexpr std::array<std::string_view, 6> kMachinery = {"maker",       "diff_ignore",     "callables",
                                                        "connections", "context_manager", "schema"};

// __init__(self, device, connections=None, attributes=None, commands=None, **kwargs)
Value initialise(dyn::Args& a) {
  Value self = a[0];
  dyn::setattr(self, "device", a[1]);
  dyn::setattr(self, "connections", a[2]);
  dyn::setattr(self, "maker", Value(Maker::create(self, a[3], a[4])));
  dyn::setattr(self, "diff_ignore", Value(dyn::List::make()));
  dyn::setattr(self, "callables", Value(dyn::Dict::make()));
  dyn::setattr(self, "context_manager", Value(dyn::Dict::make()));
  return Value();
}

// The device as the dictionary form shows it: its name, so that the form stays plain data.
Value device_entry(const Value& device) {
  // A restored object already holds a plain name here, so taking its snapshot again gives the same
  // entry. A device object without a name falls back to its text form.
  if (!device.is_object()) return device;
  return dyn::getattr(device, "name", Value(dyn::str(device)));
}

// to_dict(self): the learned attributes (copies) and the device's name, in attribute order.
Value to_dict(dyn::Args& a) {
  // snapshot_state returns a new dict that still holds the object's own values. Without the deep
  // copy, a caller who changes a nested dict would change the feature.
  return dyn::deepcopy(snapshot_state(*a[0].obj()));
}

// Sets a restored object's state: the device entry and fresh machinery first, as construction
// would, then the learned attributes.
void fill_snapshot(dyn::Object& o, const Value& state) {
  auto* attrs = state.as<dyn::Dict>();
  if (!attrs) throw dyn::TypeError("a feature object's snapshot state is a dict");
  Value self = o.self();
  // The entries follow the parameters of __init__ one by one: self, device, three absent options
  // and an empty kwargs.
  dyn::Args init{self, attrs->get(Value("device")), Value(), Value(), Value(), Value(dyn::Dict::make())};
  initialise(init);
  for (auto [name, value] : attrs->items()) {
    if (!name.is_str() || is_machinery_attribute(name.as_str()))
      throw dyn::TypeError("a feature object's snapshot state names learned attributes only");
    if (name.as_str() != "device") dyn::setattr(self, name.as_str(), value);
  }
}

Value pickle(dyn::Args& a) {
  return Value(dyn::codec::encode(a[0]));
}

Value unpickle(dyn::Args& a) {
  if (!a[0].is_str())
    throw dyn::TypeError("unpickle() takes the bytes of pickle(), not '" + dyn::type_name(a[0]) + "'");
  prepare_snapshot_decoding();
  return dyn::codec::decode(a[0].as_str());
}

// A member that is not bound on read, so that both `obj.pickle(obj)` and `cls.unpickle(data)` work.
Value static_function(const char* name, const char* param, dyn::Function::Body body) {
  auto f = dyn::Function::make(name, {{param}}, std::move(body));
  f->set_qualname(std::string("Base.") + name).set_module("zavik.ops.base.base");
  return Value(std::make_shared<dyn::StaticMethod>(Value(f)));
}

}  // namespace

Value snapshot_state(dyn::Object& feature) {
  auto out = dyn::Dict::make();
  dyn::Dict* own = feature.own_attrs();
  if (!own) return Value(out);
  for (auto [name, value] : own->items()) {
    const std::string& key = name.as_str();
    if (is_machinery_attribute(key)) continue;
    out->set(name, key == "device" ? device_entry(value) : value);
  }
  return Value(out);
}

void register_feature_codec(dyn::Class* cls) {
  // allocate makes the object first and fill_snapshot then does the constructor's work. The lambda
  // keeps cls, so objects come back as the class registered here.
  dyn::codec::register_codec(
      cls, dyn::codec::ObjectCodec::two_step([](dyn::Object& o) { return snapshot_state(o); },
                                             [cls] { return cls->allocate(); }, fill_snapshot));
}

void prepare_snapshot_decoding() {
  conf::base::QDict::class_object();
  CmdDict::class_object();
}

bool is_machinery_attribute(std::string_view name) {
  for (auto m : kMachinery)
    if (m == name) return true;
  return false;
}

dyn::Class* feature_base_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Base", {conf::base::Base::class_object()}, "zavik.ops.base.base");
    k->def("__init__",
           {{"self"},
            {"device"},
            {"connections", Value()},
            {"attributes", Value()},
            {"commands", Value()},
            {"kwargs", std::nullopt, Kind::VarKeyword}},
           initialise);
    k->def("learn", {{"self"}, {"kwargs", std::nullopt, Kind::VarKeyword}}, [](dyn::Args& a) -> Value {
      throw dyn::NotImplementedError("'" + dyn::type_of(a[0])->name() + "' does not learn anything");
    });
    k->def("to_dict", {{"self"}}, to_dict);
    k->set_member("pickle", static_function("pickle", "obj", pickle));
    k->set_member("unpickle", static_function("unpickle", "data", unpickle));
    k->set_member("exclude", Value(dyn::List::make()));
    return k;
  }();
  return c;
}

void init_base_module(dyn::Module& m) {
  m.set("Base", feature_base_class()->self());
}

}  // namespace zavik::ops::base
